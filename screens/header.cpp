// The first two sections of the page: the header (logo, title, subtitle and, when signed in, the
// user chip with sign-out) and the card of the three steps.
#include <algorithm>

#include "screens/screens.h"

namespace veltrania {

using namespace std::chrono_literals;

namespace {

// One turn of the active step's halo: the phase below is the time since start, modulo this.
constexpr duration haloPeriod = 2s;

}  // namespace

// The header is as tall as the logo, L (40 scaled). Title and subtitle are centred on it as a
// pair, and their width is what is left once the chip is known.
float header(app& a, float x, float y, float w) {
  ui& u = a.u;
  canvas& c = u.c;
  const theme& t = u.palette();
  float L = c.s(40);
  // The glow is drawn even when no logo was loaded.
  c.shadow(alpha(t.accentGlow, 1.2f), x, y, L, L, c.s(12), c.s(10), c.s(6));
  if (a.logo) {
    // Saved and restored so that the rounded clip reaches only the logo.
    std::uint32_t state = c.save();
    c.clipRRect(x, y, L, L, c.s(12));
    c.image(a.logo, a.logoW, a.logoH, x, y, L, L);
    c.restore(state);
  }

  static constexpr std::string_view title = "Veltrania 助手";
  static constexpr std::string_view subtitle = "安装 Codex 并接入 Veltrania 中转 · v1.2.0";
  sizeF tm = c.measure(title, true, false, 18, 0);
  sizeF sm = c.measure(subtitle, false, false, 12.5f, 0);
  float tx = x + L + c.s(12);
  float top = y + (L - tm.H - sm.H) / 2;
  // Read before the chip, which is drawn first for its width.
  u.tell("title", accessRole::heading, title, tx, top, tm.W, tm.H);
  u.tell("subtitle", accessRole::text, subtitle, tx, top + tm.H, sm.W, sm.H);

  // The chip is 38 tall, centred on the 40-tall logo and right-aligned at x + w. With w = 800,
  // scale 1 and a 150-wide chip, the title gets 800 − 40 − 150 − 24 = 586, leaving 12 before the
  // chip.
  float chip = a.st.SignedIn ? userChip(a, x + w, y + (L - c.s(38)) / 2) : 0;
  float tw = w - L - chip - c.s(24);
  c.text(title, true, false, t.textMain, 1, tx, top, tw, tm.H + 1, 18);
  c.text(subtitle, false, false, t.textSub, 1, tx, top + tm.H, tw, sm.H + 1, 12.5f);
  return L;
}

// This falls back from display name to user name, then to a fixed text while no account is loaded
// or both names are empty.
std::string_view chipName(const app& a) {
  if (a.acc) {
    if (!a.acc->Me.Display.empty()) return a.acc->Me.Display;
    if (!a.acc->Me.Username.empty()) return a.acc->Me.Username;
  }
  return "已登录";
}

float userChip(app& a, float right, float top) {
  ui& u = a.u;
  canvas& c = u.c;
  const theme& t = u.palette();
  std::string_view name = chipName(a);
  sizeF nm = c.measure(name, true, false, 13, 0);
  // Long names are cut at 200 so the chip cannot crowd out the title.
  float shown = std::min(nm.W, c.s(200));
  btnOpts out{btnGhost, "退出"};
  float bw = u.btnWidth(out);
  // The width is 36 before the name, then the name, a 4 gap, the button and 4 after it: shown + bw
  // + 44.
  float cw = shown + bw + c.s(44);
  float ch = c.s(38);
  float cx = right - cw;

  c.shadow(t.shade, cx, top, cw, ch, c.s(19), c.s(12), c.s(4));
  c.fillRRect(t.surface, cx, top, cw, ch, c.s(19));
  c.circle(t.okSoft, cx + c.s(21), top + c.s(19), c.s(7));
  c.circle(t.ok, cx + c.s(21), top + c.s(19), c.s(4));
  c.text(name, true, false, t.textMain, 1, cx + c.s(36), top + (ch - nm.H) / 2, shown + 1, nm.H + 1, 13);
  u.tell("user", accessRole::text, name, cx + c.s(36), top + (ch - nm.H) / 2, shown, nm.H);

  if (u.button("logout", cx + cw - c.s(4) - bw, top + c.s(4), bw, out)) a.askSignOut();
  return cw;
}

std::array<stepInfo, 3> stepList(const app& a) {
  ui& u = a.u;
  const helperState& s = a.st;
  // The order sets precedence: an install under way is shown before "not checked yet", and both
  // only while Codex is not installed.
  std::string_view installed = s.CodexInstalled         ? "已安装"
                               : installBusy(s.Install) ? "安装中…"
                               : !s.CodexChecked        ? "正在检查…"
                                                        : "未安装";
  bool done = codexApplied(a);
  std::string_view applied = done ? u.scratch.join({"已应用 · ", codexModel(a)}) : "未应用";
  // The fourth field marks a step as reachable. Step 1 is active only while not installed, step 2
  // only once installed and signed out, and step 3 only once signed in and not applied, so at most
  // one step is active.
  return {{
      {"安装 Codex", installed, s.CodexInstalled, true},
      {"登录中转站", s.SignedIn ? "已登录" : "未登录", s.SignedIn, s.CodexInstalled},
      {"应用到 Codex", applied, done && s.SignedIn, s.CodexInstalled && s.SignedIn},
  }};
}

float steps(app& a, float x, float y, float w) {
  ui& u = a.u;
  canvas& c = u.c;
  float m = c.s(14), g = c.s(10), th = c.s(56);
  bool stacked = u.narrow();
  float tw = stacked ? w - 2 * m : (w - 2 * m - 2 * g) / 3;
  // At scale 1, stacked is 28 + 168 + 20 = 216 tall and a single row is 28 + 56 = 84.
  float height = stacked ? 2 * m + 3 * th + 2 * g : 2 * m + th;
  u.card(x, y, w, height, c.s(24));
  std::array<stepInfo, 3> list = stepList(a);
  u.beginGroup("steps", accessRole::list, "步骤", x, y, w, height);
  static constexpr std::string_view keys[] = {"step:1", "step:2", "step:3"};
  for (int i = 0; i < 3; ++i) {
    float sx = stacked ? x + m : x + m + (g + tw) * float(i);
    float sy = stacked ? y + m + float(i) * (th + g) : y + m;
    const stepInfo& info = list[std::size_t(i)];
    step(u, i + 1, info.title, info.state, info.done, !info.done && info.current, sx, sy, tw, th);
    // "安装 Codex，已安装": the step and where it stands, as one item.
    u.tell(keys[i], accessRole::listItem, info.title, sx, sy, tw, th).name.append("，").append(info.state);
  }
  u.endGroup();
  return height;
}

void step(ui& u, int n, std::string_view title, std::string_view state, bool done, bool active, float x, float y,
          float w, float h) {
  canvas& c = u.c;
  const theme& t = u.palette();
  if (active) {
    u.raised(x, y, w, h, c.s(18), 0);
  } else {
    u.well(false, x, y, w, h, c.s(18));
  }

  float r = c.s(16);
  float cx = x + c.s(12) + r, cy = y + h / 2;
  argb numberColour = t.textSub;
  if (done) {
    c.shadow(alpha(t.ok, 0.35f), cx - r, cy - r, 2 * r, 2 * r, r, c.s(8), c.s(3));
    c.circle(t.ok, cx, cy, r);
    c.icon(iconCheck, 0xFFFFFFFF, cx - c.s(9), cy - c.s(9), c.s(18), 3);
  } else if (active) {
    // The halo grows from r to 1.75 r and fades out, every two seconds, only while anyone can
    // see it: an inactive window gets no frames for it.
    if (u.focused) {
      u.decor = true;
      // p runs from 0 to 1 each period. With p = 0.5, k = 0.5, the halo has radius r·(1 +
      // 0.75·0.875) ≈ 1.66 r and alpha 0.275.
      float p = seconds((u.now - u.start) % haloPeriod) / seconds(haloPeriod);
      float k = 1 - p;
      c.circle(alpha(t.accent, 0.55f * k), cx, cy, r * (1 + 0.75f * (1 - k * k * k)));
    }
    c.shadow(alpha(t.accentGlow, 1.2f), cx - r, cy - r, 2 * r, 2 * r, r, c.s(8), c.s(3));
    c.circle(t.accent, cx, cy, r);
    numberColour = 0xFFFFFFFF;
  } else {
    c.circle(t.stepIdle, cx, cy, r);
  }
  if (!done) {
    static constexpr std::string_view numbers[] = {"0", "1", "2", "3"};
    // Steps 1 to 3 take fixed strings; slot 0 is never used. Any other number is formatted into
    // scratch.
    std::string_view number = n >= 1 && n <= 3 ? numbers[n] : u.scratch.number(n);
    sizeF nm = c.measure(number, true, false, 13, 0);
    c.text(number, true, false, numberColour, 1, cx - nm.W / 2, cy - nm.H / 2, nm.W + 1, nm.H + 1, 13);
  }

  sizeF tm = c.measure(title, true, false, 13.5f, 0);
  sizeF sm = c.measure(state, false, false, 12, 0);
  float tx = cx + r + c.s(12);
  // The title and state end 10 before the step's right edge.
  float tw = x + w - tx - c.s(10);
  float top = y + (h - tm.H - sm.H) / 2;
  c.text(title, true, false, t.textMain, 1, tx, top, tw, tm.H + 1, 13.5f);
  c.text(state, false, false, t.textSub, 1, tx, top + tm.H, tw, sm.H + 1, 12);
}

}  // namespace veltrania
