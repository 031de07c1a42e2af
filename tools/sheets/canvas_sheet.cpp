// canvas-sheet OUT.png: a sheet of everything the canvas draws, side by side in the light and the
// dark palette: shapes, gradients, clipping, transforms, shadows at several blurs and fades, the
// eight icons, and Chinese and Latin text in both formats.
#include <string>

#include "tools/sheets/picture.h"
#include "uikit/theme.h"

namespace veltrania {

namespace {

// The window's own colour sets; the sheet shows each primitive in both.
struct palette {
  const char* name;
  const theme& t;
};

constexpr int sheetWidth = 1280;
constexpr int sheetHeight = 900;
constexpr float panelW = sheetWidth / 2.0f;

void label(canvas& c, const palette& p, const std::string& s, float x, float y) {
  sizeF m = c.measure(s, false, false, 11, 0);
  c.text(s, false, false, p.t.textFaint, 1, x, y, m.W + 1, m.H + 1, 11);
}

void card(canvas& c, const palette& p, float x, float y, float w, float h) {
  c.shadow(p.t.shade, x, y, w, h, 16, 26, 10);
  c.fillRRect(p.t.surface, x, y, w, h, 16);
}

void shapes(canvas& c, const palette& p, float y) {
  card(c, p, 24, y, panelW - 48, 150);
  label(c, p, "fillRect · fillRRect · circle · gradient · clip · scaleAbout", 40, y + 10);
  float top = y + 36;
  c.fillRect(p.t.accent, 40, top, 60, 60);
  c.fillRRect(p.t.accent, 116, top, 60, 60, 14);
  c.fillRRect(p.t.ok, 192, top + 15, 90, 30, 100);  // a pill
  c.circle(p.t.danger, 328, top + 30, 30);
  c.gradient(p.t.accent, 0xFFD946EF, 374, top, 100, 60, 16, 374, top, 474, top + 60);
  // A clipped gradient and a shape scaled about its centre, inside save/restore.
  std::uint32_t st = c.save();
  c.clipRRect(490, top, 60, 60, 30);
  c.gradient(0xFFFFB020, p.t.accent, 490, top, 60, 60, 0, 490, top, 490, top + 60);
  c.restore(st);
  st = c.save();
  c.scaleAbout(590, top + 30, 0.6f);
  c.fillRRect(p.t.accentText, 560, top, 60, 60, 12);
  c.restore(st);
  // Faded copies.
  float fades[] = {1, 0.6f, 0.3f};
  for (int i = 0; i < 3; ++i) {
    c.fade = fades[i];
    c.fillRRect(p.t.accent, 40 + i * 70.0f, top + 72, 60, 24, 8);
    c.fade = 1;
  }
  label(c, p, "fade 1 · 0.6 · 0.3", 250, top + 78);
}

void icons(canvas& c, const palette& p, float y) {
  card(c, p, 24, y, panelW - 48, 110);
  label(c, p, "icon: download · lock · sign-in · check · chevron · external · plus · close", 40, y + 10);
  for (int k = 0; k < 8; ++k) {
    float x = 40 + k * 72.0f;
    c.icon(static_cast<iconKind>(k), p.t.accentText, x, y + 36, 24, 2.2f);
    // The same icon in a round badge, as the action panel shows it.
    c.shadow(p.t.accentGlow, x + 30, y + 36, 32, 32, 16, 10, 4);
    c.circle(p.t.accent, x + 46, y + 52, 16);
    c.icon(static_cast<iconKind>(k), 0xFFFFFFFF, x + 36, y + 42, 20, 2);
  }
  c.icon(iconCheck, p.t.ok, 40, y + 76, 24, 3);
  c.icon(iconClose, p.t.danger, 72, y + 76, 24, 2.4f);
  c.icon(iconChevronDown, p.t.textFaint, 104, y + 76, 24, 2.2f);
}

void shadows(canvas& c, const palette& p, float y) {
  label(c, p, "shadow: blur 6 · 12 · 24 · 40, then fade 1 · 0.6 · 0.3 (centre filled when faded)", 40, y);
  float blurs[] = {6, 12, 24, 40};
  for (int i = 0; i < 4; ++i) {
    float x = 40 + i * 145.0f;
    c.shadow(p.t.shade, x, y + 30, 110, 70, 14, blurs[i], blurs[i] / 3);
    c.fillRRect(p.t.surface, x, y + 30, 110, 70, 14);
    sizeF m = c.measure(std::to_string(int(blurs[i])), true, false, 15.5f, 0);
    c.text(std::to_string(int(blurs[i])), true, false, p.t.textMain, 1, x + (110 - m.W) / 2, y + 65 - m.H / 2, m.W + 1,
           m.H + 1, 15.5f);
  }
  float fades[] = {1, 0.6f, 0.3f};
  for (int i = 0; i < 3; ++i) {
    float x = 40 + i * 145.0f;
    c.fade = fades[i];
    c.shadow(p.t.accentGlow, x, y + 130, 110, 44, 12, 18, 8);
    c.fillRRect(p.t.accent, x, y + 130, 110, 44, 12);
    c.fade = 1;
  }
  // The bare shadow at full opacity: a soft ring with an empty centre.
  c.shadow(0xF0000000, 40 + 3 * 145.0f, y + 130, 110, 44, 12, 12, 0);
}

void texts(canvas& c, const palette& p, float y) {
  card(c, p, 24, y, panelW - 48, 250);
  float x = 40, top = y + 16;
  struct line {
    const char* s;
    bool bold, mono;
    float size;
    argb colour;
  } lines[] = {{"Veltrania 助手", true, false, 34, p.t.textMain},
               {"安装 Codex 并接入 Veltrania 中转 · v1.2.0", false, false, 12.5f, p.t.textSub},
               {"登录已失效，请重新登录", true, false, 14.5f, p.t.danger},
               {"授权码 ABCD-EFGH · sk-veltrania-0123456789", false, true, 13, p.t.accentText}};
  for (const line& l : lines) {
    sizeF m = c.measure(l.s, l.bold, l.mono, l.size, 0);
    c.text(l.s, l.bold, l.mono, l.colour, 1, x, top, m.W + 1, m.H + 1, l.size);
    top += m.H + 4;
  }
  // One line cut with an ellipsis inside a narrow box, the box shown as a well.
  const char* longLine = "这是一行很长的说明文字，超出宽度时以省略号结尾 — a long label ends in an ellipsis";
  sizeF m = c.measure(longLine, false, false, 13, 0);
  c.fillRRect(p.t.inset, x - 4, top, 244, m.H + 1, 6);
  c.text(longLine, false, false, p.t.textMain, 1, x, top, 236, m.H + 1, 13);
  top += m.H + 10;
  // Wrapped text in its measured box, and the same in a box too low for the last line.
  const char* para =
      "下载完成后会弹出一次管理员授权；安装结束后助手会自动检测 Codex。"
      "Wrapped text keeps whole lines only.";
  float wrapW = 260;
  sizeF pm = c.measure(para, false, false, 13, wrapW);
  c.fillRRect(p.t.inset, x - 4, top - 2, wrapW + 8, pm.H + 4, 6);
  c.text(para, false, false, p.t.textMain, 0, x, top, wrapW + 1, pm.H + 1, 13);
  float x2 = x + wrapW + 24;
  float oneLine = c.measure("", false, false, 13, 0).H;
  c.fillRRect(p.t.inset, x2 - 4, top - 2, wrapW + 8, pm.H + 4, 6);
  c.text(para, false, false, p.t.textSub, 0, x2, top, wrapW + 1, pm.H - oneLine / 2, 13);
}

void panel(canvas& c, const palette& p, float ox) {
  std::uint32_t st = c.save();
  c.clipRect(ox, 0, panelW, sheetHeight);
  c.translate(ox, 0);
  // The window's backdrop, as it falls on a panel-sized window (it follows the transform).
  c.backdrop(p.t.bg, p.t.bgTintA, p.t.bgTintB, panelW, sheetHeight);
  sizeF m = c.measure(p.name, true, false, 18, 0);
  c.text(p.name, true, false, p.t.textMain, 1, 24, 16, m.W + 1, m.H + 1, 18);
  shapes(c, p, 60);
  icons(c, p, 236);
  shadows(c, p, 370);
  texts(c, p, 580);
  c.restore(st);
}

}  // namespace

}  // namespace veltrania

int main() {
  using namespace veltrania;
  return writePicture("canvas-sheet", sheetWidth, sheetHeight, [](deviceContext dc) {
    canvas c = newCanvas();
    c.begin(dc, 1);
    panel(c, {"浅色 Light", lightTheme}, 0);
    panel(c, {"深色 Dark", darkTheme}, panelW);
    c.end();
  });
}
