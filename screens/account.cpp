// The account row, shown while signed in: the balance card (balance, spending, top-up, refresh)
// and the keys card (the authorised keys with allowance and group, authorising more keys in the
// browser, moving a key to another group). Every card is measured before it is drawn, so that the
// two can be sized to each other.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "screens/screens.h"

namespace veltrania {

using namespace std::chrono_literals;

namespace {

constexpr argb balanceShadow = 0x6B6366F1;
constexpr argb balanceFrom = 0xFF4F46E5;
constexpr argb balanceTo = 0xFFC026D3;
constexpr argb balanceLabel = 0xD1FFFFFF;

bool addWaiting(const loginState& l) { return l.Add && l.Phase == "waiting"; }

std::string addError(const ui& u) {
  const loginState& l = u.st.Login;
  return l.Add && l.Phase == "error" ? l.Error : u.addErr;
}

std::string addPrompt(const ui& u) { return "在浏览器里勾选要添加的令牌并确认，授权码 " + u.st.Login.UserCode; }

const btnOpts& reopenOpts() {
  static const btnOpts o{btnGhost, "没有打开？", iconExternal, true, true};
  return o;
}

btnOpts addOpts(const ui& u) {
  return {btnSoft, "添加令牌", iconPlus, true, false, true, addWaiting(u.st.Login) || u.addStarting};
}

const btnOpts& manageOpts() {
  static const btnOpts o{btnGhost, "在网页中管理", iconExternal, true, true};
  return o;
}

}  // namespace

std::string money(double amount) {
  // What no account holds (NaN, or more digits than fit) is shown as unknown, not as wrong digits.
  if (!std::isfinite(amount) || std::abs(amount) >= 1e15) return "$—";
  char buf[64];
  std::snprintf(buf, sizeof buf, "$%.2f", amount);
  return buf;
}

float accountRow(ui& u, float x, float y, float w) {
  canvas& c = u.c;
  float gap = c.s(22);
  if (u.narrow()) {
    float bh = balance(u, true, x, y, w, 0);
    float kh = keys(u, true, x, y + bh + gap, w);
    return bh + gap + kh;
  }
  float bw = c.s(250);
  float kh = keys(u, false, x + bw + gap, y, w - bw - gap);
  float bh = balance(u, true, x, y, bw, kh);
  keys(u, true, x + bw + gap, y, w - bw - gap);
  return bh;
}

float balance(ui& u, bool draw, float x, float y, float w, float minH) {
  canvas& c = u.c;
  std::string amount = u.acc ? money(u.acc->Me.Balance) : "$—";
  std::string spent = u.acc ? "累计消费 " + money(u.acc->Me.Used) : "";
  static const std::string label = "当前余额";
  float lh = c.measure(label, false, false, 12.5f, 0).H;
  float ah = c.measure(amount, true, false, 34, 0).H;
  float height = std::max(minH, c.s(24) + lh + c.s(4) + ah + lh + c.s(18) + c.s(34) + c.s(24));
  if (!draw) return height;

  float r = c.s(24);
  c.shadow(balanceShadow, x, y, w, height, r, c.s(30), c.s(16));
  c.gradient(balanceFrom, balanceTo, x, y, w, height, r, x, y, x + w, y + height);
  float tx = x + c.s(24), tw = w - c.s(48);
  float top = y + c.s(24);
  c.text(label, false, false, balanceLabel, 1, tx, top, tw, lh + 1, 12.5f);
  top += lh + c.s(4);
  c.text(amount, true, false, 0xFFFFFFFF, 1, tx, top, tw, ah + 1, 34);
  top += ah;
  c.text(spent, false, false, balanceLabel, 1, tx, top, tw, lh + 1, 12.5f);

  float by = y + height - c.s(24) - c.s(34);
  float bw = (w - c.s(48) - c.s(8)) / 2;
  if (u.button("recharge", tx, by, bw, {btnWhite, "充值", iconDownload, false, false, true})) {
    u.openUrl(u.act.origin + "/console/wallet");
  }
  // F5 is the same as the button.
  if (u.button("refresh", tx + bw + c.s(8), by, bw, {btnGlass, "刷新", iconDownload, false, false, true}) ||
      u.commanded("reload")) {
    // A click while a load runs is ignored: that load brings the same news.
    if (!u.accLoading && !u.signingOut) u.loadAccount();
  }
  return height;
}

float keys(ui& u, bool draw, float x, float y, float w) {
  canvas& c = u.c;
  const theme& t = u.palette();
  float ix = x + c.s(22), iw = w - c.s(44);
  bool waitingAdd = addWaiting(u.st.Login);
  std::string err = addError(u);

  float reopenW = u.btnWidth(reopenOpts()), reopenH = u.btnHeight(reopenOpts());
  float promptW = iw - c.s(24) - reopenW;
  sizeF prompt = waitingAdd ? c.measure(addPrompt(u), false, false, 13, promptW) : sizeF{};
  float wellH = waitingAdd ? 2 * c.s(12) + std::max(reopenH, prompt.H) : 0;
  float errH = err.empty() ? 0 : c.measure(err, false, false, 13, iw).H;
  float tableH = keyTable(u, false, ix, 0, iw);
  float height = c.s(20) + c.s(34) + (waitingAdd ? c.s(12) + wellH : 0) + (err.empty() ? 0 : c.s(8) + errH) +
                 c.s(12) + tableH + c.s(20);
  if (!draw) return height;

  u.card(x, y, w, height, c.s(24));
  float top = y + c.s(20), rowH = c.s(34);
  static const std::string title = "已授权的 API 令牌";
  sizeF tm = c.measure(title, true, false, 14.5f, 0);
  c.text(title, true, false, t.textMain, 1, ix, top + (rowH - tm.H) / 2, iw / 2, tm.H + 1, 14.5f);
  btnOpts add = addOpts(u);
  float addW = u.btnWidth(add);
  float addX = x + w - c.s(22) - addW;
  if (u.button("add-keys", addX, top, addW, add)) {
    u.addErr.clear();
    startLogin(u, true);
  }
  float manageW = u.btnWidth(manageOpts());
  float manageH = u.btnHeight(manageOpts());
  if (u.button("manage", addX - c.s(6) - manageW, top + (rowH - manageH) / 2, manageW, manageOpts())) {
    u.openUrl(u.act.origin + "/console/keys");
  }
  top += rowH;

  if (waitingAdd) {
    top += c.s(12);
    u.well(false, ix, top, iw, wellH, c.s(16));
    c.text(addPrompt(u), false, false, t.accentText, 0, ix + c.s(12), top + (wellH - prompt.H) / 2, promptW + 1,
           prompt.H + 1, 13);
    if (u.button("add-reopen", ix + iw - c.s(12) - reopenW, top + (wellH - reopenH) / 2, reopenW, reopenOpts())) {
      u.openApproval();
    }
    top += wellH;
  }
  if (!err.empty()) {
    top += c.s(8);
    c.text(err, false, false, t.danger, 0, ix, top, iw + 1, errH + 1, 13);
    top += errH;
  }
  keyTable(u, true, ix, top + c.s(12), iw);
  return height;
}

float keyTable(ui& u, bool draw, float x, float y, float w) {
  canvas& c = u.c;
  const theme& t = u.palette();
  if (!u.acc || u.acc->Keys.empty()) {
    std::string note = u.acc ? "还没有授权令牌，点击“添加令牌”在浏览器中选择。" : "正在读取…";
    float h = c.measure(note, false, false, 12, w).H;
    if (draw) c.text(note, false, false, t.textSub, 0, x, y, w + 1, h + 1, 12);
    return h;
  }
  const std::vector<appKey>& list = u.acc->Keys;
  float n = float(list.size());
  float rowH = c.s(52), pitch = rowH + c.s(8), headH = c.s(26);
  float height = headH + n * rowH + (n - 1) * c.s(8);
  if (!draw) return height;

  float pad = c.s(12);
  float cols[4] = {0.24f * w, 0.23f * w, 0.14f * w, 0};
  cols[3] = w - cols[0] - cols[1] - cols[2];
  float left[4] = {x, x + cols[0], x + cols[0] + cols[1], x + cols[0] + cols[1] + cols[2]};
  static const char* const heads[4] = {"名称", "令牌", "可用余额", "分组"};
  for (int i = 0; i < 4; ++i) {
    sizeF m = c.measure(heads[i], true, false, 12, 0);
    c.text(heads[i], true, false, t.textFaint, 1, left[i] + pad, y, cols[i] - 2 * pad, m.H + 1, 12);
  }

  // The list can be replaced by a reload while a row's button reports its click: work on a copy.
  for (std::size_t i = 0; i < list.size(); ++i) {
    appKey key = list[i];
    float top = y + headH + float(i) * pitch;
    std::string id = std::to_string(key.ID);
    std::string rowId = "row:" + id, groupId = "group:" + id;
    u.area(rowId, x, top, w, rowH, false);
    float hover = u.anim(rowId, "#h").to(u, 120ms, boolf(u.hovered(rowId) || u.hovered(groupId)));
    argb tint = mix(t.inset, t.accent, 0.12f);
    c.fillRRect(mix(t.inset, tint, hover), x, top, w, rowH, c.s(14));

    float mid = top + rowH / 2;
    float nameRoom = cols[0] - 2 * pad - (key.Bound ? c.s(58) : 0);
    sizeF nm = c.measure(key.Name, true, false, 13.5f, 0);
    float tagH = key.Bound ? c.measure("使用中", true, false, 11, 0).H + c.s(4) : 0;
    if (key.Bound && nm.W > nameRoom) {
      // No room for the name beside the tag (a narrow window cuts it to nothing): the tag goes
      // under the name, which gets the whole column.
      float nameTop = mid - (nm.H + c.s(2) + tagH) / 2;
      c.text(key.Name, true, false, t.textMain, 1, left[0] + pad, nameTop, cols[0] - 2 * pad, nm.H + 1, 13.5f);
      u.tag("使用中", left[0] + pad, nameTop + nm.H + c.s(2));
    } else {
      c.text(key.Name, true, false, t.textMain, 1, left[0] + pad, mid - nm.H / 2, nameRoom, nm.H + 1, 13.5f);
      if (key.Bound) u.tag("使用中", left[0] + pad + nm.W + c.s(6), mid - tagH / 2);
    }
    sizeF km = c.measure(key.Key, false, true, 12, 0);
    c.text(key.Key, false, true, t.textSub, 1, left[1] + pad, mid - km.H / 2, cols[1] - 2 * pad, km.H + 1, 12);
    std::string allowance = key.Unlimited ? "不限" : money(key.Remain);
    sizeF am = c.measure(allowance, false, false, 13, 0);
    c.text(allowance, false, false, t.textMain, 1, left[2] + pad, mid - am.H / 2, cols[2] - 2 * pad, am.H + 1, 13);

    bool busy = u.busyGroup.count(key.ID) > 0;
    btnOpts group{btnSelect, busy ? "正在切换…" : groupTitle(u, key.Group), iconChevronDown, true, true, true, busy};
    float gh = u.btnHeight(group);
    if (u.button(groupId, left[3] + pad, mid - gh / 2, cols[3] - 2 * pad, group)) pickGroup(u, key);
  }
  return height;
}

void pickGroup(ui& u, const appKey& key) {
  if (!u.acc) return;
  std::vector<pickOption> options;
  std::int64_t selected = 0;
  bool known = false;
  for (std::size_t i = 0; i < u.acc->Groups.size(); ++i) {
    const appGroup& g = u.acc->Groups[i];
    std::string sub = !g.Desc.empty() && g.Desc != g.Name ? g.Desc : "";
    options.push_back({std::int64_t(i + 1), g.Name, groupTitle(u, g.Name), std::move(sub)});
    if (g.Name == key.Group) {
      selected = std::int64_t(i + 1);
      known = true;
    }
  }
  if (!known) {
    options.insert(options.begin(), {-1, key.Group, groupTitle(u, key.Group), ""});
    selected = -1;
  }
  bool wasBound = key.Bound;
  ui* p = &u;
  u.openPicker("「" + key.Name + "」的分组", std::move(options), selected, [p, key, wasBound](const pickOption& o) {
    if (o.name == key.Group) return;
    p->busyGroup[key.ID] = true;
    std::function<error(std::int64_t, std::string_view)> set = p->act.setKeyGroup;
    std::string group = o.name;
    p->background([p, key, wasBound, set, group] {
      error err = set ? set(key.ID, group) : error::make("无法切换分组");
      return continuation([p, key, wasBound, group, err] {
        p->busyGroup.erase(key.ID);
        if (err) {
          p->toast(err.text());
          return;
        }
        if (p->acc) {
          for (appKey& k : p->acc->Keys) {
            if (k.ID == key.ID) k.Group = group;
          }
        }
        if (wasBound) {
          p->groupDirty = true;
          ++p->groupChanges;
          p->toast("分组已切换，点击「应用更改」后 Codex 才会使用新分组");
        } else {
          p->toast("分组已切换");
        }
        // Signed out meanwhile: nothing to reload.
        if (p->st.SignedIn && !p->signingOut) p->loadAccount();
      });
    });
  });
}

}  // namespace veltrania
