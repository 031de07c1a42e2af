// toolkit-sheet OUT.png: the toolkit's real widgets, side by side in the light and the dark
// theme: the seven button kinds at rest, hovered, pressed and disabled and in the small size,
// icons before and after the label, the progress bar at 0, 35 % and 100 %, tags, toasts (one
// shown, one fading out) and the three surfaces. Each widget is drawn by the `ui` method the
// window uses, in the state it would be in once its animations have arrived.
#include <chrono>
#include <string>

#include "tools/sheets/picture.h"
#include "uikit/ui.h"

namespace veltrania {

namespace {

using namespace std::chrono_literals;

constexpr int sheetWidth = 1920;
constexpr int sheetHeight = 1010;
constexpr float panelW = sheetWidth / 2.0f;

// The balance card's gradient, on which the white and the glass buttons live.
constexpr argb balanceFrom = 0xFF4F46E5, balanceTo = 0xFFC026D3;

enum class state { rest, hover, pressed, disabled, small };

void caption(ui& u, const std::string& s, float x, float y) {
  sizeF m = u.c.measure(s, false, false, 11, 0);
  u.c.text(s, false, false, u.palette().textFaint, 1, x, y, m.W + 1, m.H + 1, 11);
}

// Puts the pointer and the button's animations where `st` leaves them, then draws the button.
void buttonIn(ui& u, const std::string& id, state st, float x, float y, btnOpts o) {
  bool over = st == state::hover || st == state::pressed;
  o.disabled = st == state::disabled;
  o.small = o.small || st == state::small;
  u.hot = over ? id : "";
  u.active = st == state::pressed ? id : "";
  u.down = st == state::pressed;
  u.anim(id + "#h").v = over ? 1 : 0;
  u.anim(id + "#p").v = st == state::pressed ? 1 : 0;
  // A hovered primary button shows its shine a quarter of a second in.
  u.sweepOn[id] = over;
  if (over) u.sweepStart[id] = u.now - 250ms;
  float w = o.kind == btnSelect ? u.c.s(o.small ? 150 : 170) : u.btnWidth(o);
  u.button(id, x, y, w, o);
}

float buttons(ui& u, float y) {
  struct row {
    const char* name;
    btnOpts opts;
  } rows[] = {
      {"primary", {btnPrimary, "安装 Codex", iconDownload, true}},
      {"gradient", {btnGradient, "应用到 Codex", iconCheck, true}},
      {"soft", {btnSoft, "添加令牌", iconPlus, true}},
      {"ghost", {btnGhost, "在网页中管理", iconExternal, true, true}},
      {"white", {btnWhite, "充值"}},
      {"glass", {btnGlass, "刷新"}},
      {"select", {btnSelect, "默认分组", iconChevronDown, true, true}},
  };
  const std::pair<state, const char*> columns[] = {{state::rest, "静止 rest"},
                                                   {state::hover, "悬停 hover"},
                                                   {state::pressed, "按下 pressed"},
                                                   {state::disabled, "禁用 disabled"},
                                                   {state::small, "小号 small"}};
  constexpr float left = 96, column = 170, rowH = 62;
  for (int k = 0; k < 5; ++k) caption(u, columns[k].second, left + k * column, y);
  y += 24;
  // The white and the glass buttons are made for the balance card.
  u.c.shadow(0x6B6366F1, left - 12, y + 4 * rowH - 9, 5 * column, 2 * rowH, 16, 30, 16);
  u.c.gradient(balanceFrom, balanceTo, left - 12, y + 4 * rowH - 9, 5 * column, 2 * rowH, 16, left - 12,
               y + 4 * rowH, left - 12 + 5 * column, y + 6 * rowH);
  for (const row& r : rows) {
    caption(u, r.name, 24, y + 14);
    for (int k = 0; k < 5; ++k) {
      std::string id = std::string(r.name) + ":" + std::to_string(k) + (u.isDark ? ":dark" : "");
      buttonIn(u, id, columns[k].first, left + k * column, y, r.opts);
    }
    y += rowH;
  }
  // Where the icon goes: none, before the label, after it; in both sizes.
  caption(u, "icons", 24, y + 14);
  const btnOpts icons[] = {{btnPrimary, "登录"},
                           {btnPrimary, "登录", iconSignIn, true},
                           {btnPrimary, "登录", iconSignIn, true, true},
                           {btnSoft, "复制", iconLock, true, false, true},
                           {btnSoft, "打开", iconExternal, true, true, true}};
  for (int k = 0; k < 5; ++k) {
    buttonIn(u, "icon:" + std::to_string(k) + (u.isDark ? ":dark" : ""), state::rest, left + k * column, y, icons[k]);
  }
  return y + rowH;
}

float bars(ui& u, float y) {
  caption(u, "progress 0 · 35 % · 100 %  ·  tag", 24, y);
  y += 22;
  const float fractions[] = {0, 0.35f, 1};
  for (int k = 0; k < 3; ++k) {
    u.prog.v = fractions[k];  // arrived: the bar shows the fraction itself
    u.progress(24 + k * 230.0f, y + 6, 200, fractions[k]);
  }
  float x = 720;
  for (const char* t : {"默认", "VIP"}) x += u.tag(t, x, y) + 8;
  return y + 40;
}

float surfaces(ui& u, float y) {
  caption(u, "card · raised (lift 0, 1) · well (shallow, deep)", 24, y);
  y += 26;
  u.card(24, y, 200, 110, 20);
  u.raised(250, y, 150, 110, 14, 0);
  u.raised(420, y + 0, 150, 110, 14, 1);
  u.well(false, 600, y, 150, 110, 14);
  u.well(true, 776, y, 150, 110, 14);
  return y + 140;
}

// One toast shown in full, and one in its fade-out, where its shadow shows through.
void toasts(ui& u, float y) {
  caption(u, "toast · fading out", 24, y);
  const std::pair<float, duration> shown[] = {{24, 1s}, {480, 2750ms}};
  for (const auto& [x, age] : shown) {
    std::uint32_t st = u.c.save();
    u.c.translate(x, 0);
    u.w = 440;
    u.h = y + 100;
    u.toastMsg = "已应用到 Codex：gpt-5-codex";
    u.toastAt = u.now - age;
    u.drawToast();
    u.c.restore(st);
  }
}

void panel(ui& u, bool dark, const char* name, float ox) {
  u.isDark = dark;
  const theme& t = u.palette();
  std::uint32_t st = u.c.save();
  u.c.clipRect(ox, 0, panelW, sheetHeight);
  u.c.translate(ox, 0);
  u.c.backdrop(t.bg, t.bgTintA, t.bgTintB, panelW, sheetHeight);
  sizeF m = u.c.measure(name, true, false, 18, 0);
  u.c.text(name, true, false, t.textMain, 1, 24, 16, m.W + 1, m.H + 1, 18);
  float y = buttons(u, 64);
  y = bars(u, y + 6);
  y = surfaces(u, y + 6);
  toasts(u, y);
  u.c.restore(st);
}

}  // namespace

}  // namespace veltrania

int main() {
  using namespace veltrania;
  return writePicture("toolkit-sheet", sheetWidth, sheetHeight, [](deviceContext dc) {
    ui u(newCanvas());
    // A moment well after start-up: the progress shimmer half way across.
    u.start = timePoint(std::chrono::seconds(100));
    u.now = u.last = u.start + std::chrono::milliseconds(800);
    u.c.begin(dc, 1);
    panel(u, false, "浅色 Light · 工具包", 0);
    panel(u, true, "深色 Dark · 工具包", panelW);
    u.c.end();
  });
}
