// The account row, shown while signed in: the balance card (balance, spending, top-up, refresh)
// and the keys card (the authorised keys with allowance and group, authorising more keys in the
// browser, moving a key to another group). In a wide window the balance card is as tall as the
// keys card beside it, which it takes from the frame before (see `ui::lastSize`).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "screens/screens.h"

namespace veltrania {

using namespace std::chrono_literals;

namespace {

constexpr argb balanceShadow = 0x6B6366F1;
constexpr argb balanceFrom = 0xFF4F46E5;
constexpr argb balanceTo = 0xFFC026D3;
constexpr argb balanceLabel = 0xD1FFFFFF;

bool addWaiting(const loginState& l) { return l.Add && l.Phase == loginPhase::waiting; }

std::string_view addError(const app& a) {
  const loginState& l = a.st.Login;
  return l.Add && l.Phase == loginPhase::error ? std::string_view(l.Error) : std::string_view(a.addErr);
}

constexpr btnOpts reopenOpts{btnGhost, "没有打开？", iconExternal, true, true};
constexpr btnOpts manageOpts{btnGhost, "在网页中管理", iconExternal, true, true};

// How far, in logical pixels, a key row's drawing reaches past its rectangle: the group button sits
// 9 inside it, and its shadow spreads twice its blur (14, drawn as 16) past it, 9 lower on hover,
// and pressed the button sinks 3. A row is left out only when that much around it is out of view.
constexpr float rowReach = 40;

}  // namespace

std::string_view money(ui& u, double amount) {
  // What no account holds (NaN, or more digits than fit) is shown as unknown, not as wrong digits.
  if (!std::isfinite(amount) || std::abs(amount) >= 1e15) return "$—";
  return u.scratch.format("$%.2f", amount);
}

namespace {

bool measuredFor(const tableNeeds& n, const std::vector<appKey>& keys, float scale) {
  if (n.scale != scale || n.values.size() != keys.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const appKey& k = keys[i];
    const tableNeeds::value& v = n.values[i];
    // Bit for bit, so that an allowance that is not a number is the same as itself.
    if (k.Key != v.key || k.Unlimited != v.unlimited ||
        std::bit_cast<std::uint64_t>(k.Remain) != std::bit_cast<std::uint64_t>(v.remain)) {
      return false;
    }
  }
  return true;
}

// The widest key and allowance of the account. They are measured again only when a key's text or
// allowance or the scale has changed: otherwise every frame would look up two measurements and
// write out an amount for each key, also for the rows out of view, which are not drawn.
const tableNeeds& widestValues(app& a) {
  canvas& c = a.u.c;
  tableNeeds& n = a.widest;
  const std::vector<appKey>& keys = a.acc->Keys;
  if (measuredFor(n, keys, c.scale)) return n;
  n.key = 0;
  n.allowance = c.measure("可用余额", true, false, 12, 0).W;
  n.values.clear();
  for (const appKey& k : keys) {
    n.key = std::max(n.key, c.measure(k.Key, false, true, 12, 0).W);
    n.allowance = std::max(n.allowance, c.measure(k.Unlimited ? "不限" : money(a.u, k.Remain), false, false, 13, 0).W);
    n.values.push_back({k.Key, k.Unlimited, k.Remain});
  }
  // Outside a frame nothing can be measured (every answer is 0): such widths are not kept.
  n.scale = c.g ? c.scale : 0;
  return n;
}

}  // namespace

float accountRow(app& a, float x, float y, float w) {
  ui& u = a.u;
  canvas& c = u.c;
  float gap = c.s(22);
  if (u.narrow()) {
    float bh = balanceCard(a, x, y, w, 0);
    float kh = keysCard(a, x, y + bh + gap, w);
    return bh + gap + kh;
  }
  float bw = c.s(250);
  float bh = balanceCard(a, x, y, bw, u.lastSize("keys"));
  keysCard(a, x + bw + gap, y, w - bw - gap);
  return bh;
}

float balanceCard(app& a, float x, float y, float w, float minH) {
  ui& u = a.u;
  canvas& c = u.c;
  std::string_view amount = a.acc ? money(u, a.acc->Me.Balance) : "$—";
  std::string_view spent = a.acc ? u.scratch.join({"累计消费 ", money(u, a.acc->Me.Used)}) : "";
  static constexpr std::string_view label = "当前余额";
  float lh = c.measure(label, false, false, 12.5f, 0).H;
  float ah = c.measure(amount, true, false, 34, 0).H;
  float height = std::max(minH, c.s(24) + lh + c.s(4) + ah + lh + c.s(18) + c.s(34) + c.s(24));

  float r = c.s(24);
  c.shadow(balanceShadow, x, y, w, height, r, c.s(30), c.s(16));
  c.gradient(balanceFrom, balanceTo, x, y, w, height, r, x, y, x + w, y + height);
  float tx = x + c.s(24), tw = w - c.s(48);
  float top = y + c.s(24);
  c.text(label, false, false, balanceLabel, 1, tx, top, tw, lh + 1, 12.5f);
  // "当前余额 $12.34" as one text, the label with its amount.
  u.tell("balance", accessRole::text, label, tx, top, tw, lh + c.s(4) + ah).name.append(" ").append(amount);
  top += lh + c.s(4);
  c.text(amount, true, false, 0xFFFFFFFF, 1, tx, top, tw, ah + 1, 34);
  top += ah;
  c.text(spent, false, false, balanceLabel, 1, tx, top, tw, lh + 1, 12.5f);
  if (!spent.empty()) u.tell("spent", accessRole::text, spent, tx, top, tw, lh);

  float by = y + height - c.s(24) - c.s(34);
  float bw = (w - c.s(48) - c.s(8)) / 2;
  if (u.button("recharge", tx, by, bw, {btnWhite, "充值", iconDownload, false, false, true})) {
    a.openPage("/console/wallet");
  }
  // F5 is the same as the button.
  if (u.button("refresh", tx + bw + c.s(8), by, bw, {btnGlass, "刷新", iconDownload, false, false, true}) ||
      u.commanded("reload")) {
    a.reload();
  }
  return height;
}

// The card's background is drawn before its content, at the height the content had in the frame
// before.
float keysCard(app& a, float x, float y, float w) {
  ui& u = a.u;
  canvas& c = u.c;
  const theme& t = u.palette();
  float ix = x + c.s(22), iw = w - c.s(44);
  u.card(x, y, w, u.lastSize("keys"), c.s(24));

  float top = y + c.s(20), rowH = c.s(34);
  static constexpr std::string_view title = "已授权的 API 令牌";
  sizeF tm = c.measure(title, true, false, 14.5f, 0);
  c.text(title, true, false, t.textMain, 1, ix, top + (rowH - tm.H) / 2, iw / 2, tm.H + 1, 14.5f);
  u.tell("keys-title", accessRole::heading, title, ix, top + (rowH - tm.H) / 2, std::min(tm.W, iw / 2), tm.H);
  btnOpts add{btnSoft, "添加令牌", iconPlus, true, false, true, addWaiting(a.st.Login) || a.addStarting};
  float addW = u.btnWidth(add);
  float addX = x + w - c.s(22) - addW;
  if (u.button("add-keys", addX, top, addW, add)) a.startLogin(true);
  float manageW = u.btnWidth(manageOpts);
  float manageH = u.btnHeight(manageOpts);
  if (u.button("manage", addX - c.s(6) - manageW, top + (rowH - manageH) / 2, manageW, manageOpts)) {
    a.openPage("/console/keys");
  }
  top += rowH;

  if (addWaiting(a.st.Login)) {
    // The add flow's code and a way back to its page, in a well.
    std::string_view prompt = u.scratch.join({"在浏览器里勾选要添加的令牌并确认，授权码 ", a.st.Login.UserCode});
    float reopenW = u.btnWidth(reopenOpts), reopenH = u.btnHeight(reopenOpts);
    float promptW = iw - c.s(24) - reopenW;
    sizeF pm = c.measure(prompt, false, false, 13, promptW);
    float wellH = 2 * c.s(12) + std::max(reopenH, pm.H);
    top += c.s(12);
    u.well(false, ix, top, iw, wellH, c.s(16));
    c.text(prompt, false, false, t.accentText, 0, ix + c.s(12), top + (wellH - pm.H) / 2, promptW + 1, pm.H + 1, 13);
    u.tell("add-prompt", accessRole::text, prompt, ix + c.s(12), top + (wellH - pm.H) / 2, std::min(pm.W, promptW),
           pm.H);
    if (u.button("add-reopen", ix + iw - c.s(12) - reopenW, top + (wellH - reopenH) / 2, reopenW, reopenOpts)) {
      a.openApproval();
    }
    top += wellH;
  }
  if (std::string_view err = addError(a); !err.empty()) {
    float errH = c.measure(err, false, false, 13, iw).H;
    top += c.s(8);
    c.text(err, false, false, t.danger, 0, ix, top, iw + 1, errH + 1, 13);
    u.tell("add-error", accessRole::text, err, ix, top, iw, errH).live = true;
    top += errH;
  }
  top += c.s(12);
  top += keyTable(a, ix, top, iw);
  float height = top + c.s(20) - y;
  u.keepSize("keys", height);
  return height;
}

// The table's columns: name, key, allowance, group. The key and the allowance get what their
// widest value needs (the allowance at least its share), taken from the name down to a minimum,
// then from the group down to a minimum; what still does not fit is cut with an ellipsis.
std::array<float, 4> tableColumns(app& a, float w) {
  ui& u = a.u;
  canvas& c = u.c;
  float pad = c.s(12);
  std::array<float, 4> cols = {0.24f * w, 0.23f * w, 0.14f * w, 0};
  cols[3] = w - cols[0] - cols[1] - cols[2];
  if (!a.acc) return cols;
  const tableNeeds& widest = widestValues(a);
  float keyNeed = widest.key, allowNeed = widest.allowance;
  // One pixel over the measure: a text box exactly as wide as its text may cut its last glyph.
  keyNeed += 2 * pad + 2;
  allowNeed += 2 * pad + 2;
  // A name keeps room for a few characters (it is cut first), a group button for its title.
  float minName = c.s(72), minGroup = c.s(96);
  auto take = [&](float need, float& col) {
    if (col >= need) return;
    float want = need - col;
    float fromName = std::clamp(cols[0] - minName, 0.0f, want);
    cols[0] -= fromName;
    want -= fromName;
    float fromGroup = std::clamp(cols[3] - minGroup, 0.0f, want);
    cols[3] -= fromGroup;
    want -= fromGroup;
    col = need - want;
  };
  take(allowNeed, cols[2]);
  take(std::min(keyNeed, 0.4f * w), cols[1]);
  return cols;
}

float keyTable(app& a, float x, float y, float w) {
  ui& u = a.u;
  canvas& c = u.c;
  const theme& t = u.palette();
  if (!a.acc && !a.accLoading && !a.accErr.empty()) {
    // The load failed: why, and a way to try again at once.
    btnOpts retry{btnSoft, "重试", iconDownload, false, false, true};
    float bw = u.btnWidth(retry), bh = u.btnHeight(retry);
    float room = w - bw - c.s(12);
    float h = c.measure(a.accErr, false, false, 13, room).H;
    float rowH = std::max(h, bh);
    c.text(a.accErr, false, false, t.danger, 0, x, y + (rowH - h) / 2, room + 1, h + 1, 13);
    u.tell("account-error", accessRole::text, a.accErr, x, y + (rowH - h) / 2, room, h).live = true;
    if (u.button("account-retry", x + w - bw, y + (rowH - bh) / 2, bw, retry)) a.reload();
    return rowH;
  }
  if (!a.acc || a.acc->Keys.empty()) {
    std::string_view note = a.acc ? "还没有授权令牌，点击“添加令牌”在浏览器中选择。" : "正在读取…";
    float h = c.measure(note, false, false, 12, w).H;
    c.text(note, false, false, t.textSub, 0, x, y, w + 1, h + 1, 12);
    u.tell("keys-note", accessRole::text, note, x, y, w, h);
    return h;
  }
  const std::vector<appKey>& list = a.acc->Keys;
  const appKey* used = inUseKey(a);
  float n = float(list.size());
  float rowH = c.s(52), pitch = rowH + c.s(8), headH = c.s(26);
  float height = headH + n * rowH + (n - 1) * c.s(8);

  float pad = c.s(12);
  std::array<float, 4> cols = tableColumns(a, w);
  // One place for the tag in every row at this width: beside the name where the column leaves a
  // name room for a few characters next to it, else under the name, which then has the column.
  bool tagUnder = cols[0] - 2 * pad - c.s(58) < c.s(96);
  float left[4] = {x, x + cols[0], x + cols[0] + cols[1], x + cols[0] + cols[1] + cols[2]};
  static constexpr std::string_view heads[4] = {"名称", "令牌", "可用余额", "分组"};
  for (int i = 0; i < 4; ++i) {
    sizeF m = c.measure(heads[i], true, false, 12, 0);
    c.text(heads[i], true, false, t.textFaint, 1, left[i] + pad, y, cols[i] - 2 * pad, m.H + 1, 12);
  }

  // Only the rows in view are drawn. One out of view keeps its group button's place in the tab
  // order, and Enter on that button still opens the picker: Tab reaches it and scrolls it in.
  rowSpan shown = u.rowsInView("keys", list.size(), y + headH, rowH, pitch, c.s(rowReach));
  btnSizes groupSize = u.btnMetrics({btnSelect, {}, iconChevronDown, true, true, true});
  // Every key is an item of the list for a screen reader, also those out of view, which it reads
  // as a whole line and whose group button it can press.
  u.beginGroup("keys", accessRole::list, "已授权的 API 令牌", x, y, w, height);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const appKey& key = list[i];
    float top = y + headH + float(i) * pitch;
    std::string_view id = u.scratch.number(key.ID);
    std::string_view groupId = u.scratch.join({"group:", id});
    std::string_view rowId = u.scratch.join({"row:", id});
    bool inView = i >= shown.first && i < shown.end;
    bool busy = a.busyGroup.count(key.ID) > 0;
    std::string_view groupText = busy ? "正在切换…" : groupTitle(a, key.Group);
    accessItem& told = u.beginGroup(rowId, accessRole::listItem, key.Name, x, top, w, rowH);
    told.name.append("，").append(key.Key).append("，可用余额 ").append(key.Unlimited ? "不限" : money(u, key.Remain));
    told.name.append("，分组 ").append(groupText);
    if (&key == used) told.name.append("，使用中");
    told.offscreen = told.offscreen || !inView;
    if (!inView) {
      bool off = busy || a.checkingCodex;
      float gy = top + rowH / 2 - groupSize.height / 2;
      accessItem& button =
          u.tell(groupId, accessRole::button, groupText, left[3] + pad, gy, cols[3] - 2 * pad, groupSize.height);
      button.action = !off;
      button.disabled = off;
      button.offscreen = true;
      u.endGroup();
      if (u.unseen(groupId, gy, groupSize.height, {groupSize.radius, off}).clicked) pickGroup(a, key);
      continue;
    }
    behaviour row = u.behave(rowId, x, top, w, rowH, {0, false, false});
    float hover = u.anim(rowId, "#h").to(u, 120ms, boolf(row.hovered || u.hovered(groupId)));
    argb tint = mix(t.inset, t.accent, 0.12f);
    c.fillRRect(mix(t.inset, tint, hover), x, top, w, rowH, c.s(14));

    float mid = top + rowH / 2;
    bool inUse = &key == used;
    sizeF nm = c.measure(key.Name, true, false, 13.5f, 0);
    float tagH = inUse ? c.measure("使用中", true, false, 11, 0).H + c.s(4) : 0;
    if (inUse && tagUnder) {
      float nameTop = mid - (nm.H + c.s(2) + tagH) / 2;
      c.text(key.Name, true, false, t.textMain, 1, left[0] + pad, nameTop, cols[0] - 2 * pad, nm.H + 1, 13.5f);
      u.tag("使用中", left[0] + pad, nameTop + nm.H + c.s(2));
    } else {
      float nameRoom = cols[0] - 2 * pad - (inUse ? c.s(58) : 0);
      c.text(key.Name, true, false, t.textMain, 1, left[0] + pad, mid - nm.H / 2, nameRoom, nm.H + 1, 13.5f);
      if (inUse) u.tag("使用中", left[0] + pad + std::min(nm.W, nameRoom) + c.s(6), mid - tagH / 2);
    }
    sizeF km = c.measure(key.Key, false, true, 12, 0);
    c.text(key.Key, false, true, t.textSub, 1, left[1] + pad, mid - km.H / 2, cols[1] - 2 * pad, km.H + 1, 12);
    std::string_view allowance = key.Unlimited ? "不限" : money(u, key.Remain);
    sizeF am = c.measure(allowance, false, false, 13, 0);
    c.text(allowance, false, false, t.textMain, 1, left[2] + pad, mid - am.H / 2, cols[2] - 2 * pad, am.H + 1, 13);

    btnOpts group{btnSelect, groupText, iconChevronDown, true, true, true, busy || a.checkingCodex};
    float gh = u.btnHeight(group);
    bool pick = u.button(groupId, left[3] + pad, mid - gh / 2, cols[3] - 2 * pad, group);
    u.endGroup();
    if (pick) pickGroup(a, key);
  }
  u.endGroup();
  return height;
}

void pickGroup(app& a, const appKey& key) {
  if (!a.acc) return;
  std::vector<pickOption> options;
  std::int64_t selected = 0;
  bool known = false;
  for (std::size_t i = 0; i < a.acc->Groups.size(); ++i) {
    const appGroup& g = a.acc->Groups[i];
    std::string title(groupTitle(a, g.Name));
    // A description that only repeats the name or the title says nothing.
    std::string sub = !g.Desc.empty() && g.Desc != g.Name && g.Desc != title ? g.Desc : "";
    options.push_back({std::int64_t(i + 1), g.Name, std::move(title), std::move(sub)});
    if (sameGroup(g.Name, key.Group) && !known) {
      selected = std::int64_t(i + 1);
      known = true;
    }
  }
  if (!known) {
    options.insert(options.begin(), {-1, key.Group, std::string(groupTitle(a, key.Group)), ""});
    selected = -1;
  }
  // A change to the key Codex holds (the session's, when that is not known) wants a new apply.
  const appKey* used = inUseKey(a);
  bool wasBound = used ? used->ID == key.ID : key.Bound;
  app* p = &a;
  // The key as it is now: a reload may replace the account before the user picks.
  a.u.openPicker("「" + key.Name + "」的分组", std::move(options), selected,
                 [p, key, wasBound](const pickOption& o) { p->moveKey(key, o.name, wasBound); });
}

}  // namespace veltrania
