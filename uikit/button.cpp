// The button: the one general interactive widget. It records its rectangle, animates hover and
// press, draws one of seven looks with an optional icon, and reports a completed click.
#include <algorithm>

#include "uikit/ui.h"

namespace veltrania {

using namespace std::chrono_literals;

namespace {

constexpr argb gradientEnd = 0xFFD946EF;
constexpr argb whiteLabel = 0xFF4338CA;
constexpr argb pressOverlay = 0x00312E81;  // indigo, alpha from the press amount

}  // namespace

btnSizes ui::btnMetrics(const btnOpts& o) const {
  bool select = o.kind == btnSelect;
  if (o.kind == btnGhost) return {c.s(30), c.s(10), c.s(10), {13, false, false}};
  if (o.small) return {c.s(34), c.s(12), c.s(select ? 16 : 14), {select ? 12.5f : 13, true, false}};
  return {c.s(44), c.s(16), c.s(select ? 16 : 20), {select ? 13.5f : 14, true, false}};
}

float ui::btnWidth(const btnOpts& o) {
  btnSizes m = btnMetrics(o);
  float width = c.measure(o.text, m.font.bold, false, m.font.size, 0).W + 2 * m.pad;
  if (o.hasIcon) width += c.s(m.font.size + 2) + c.s(6);
  return width;
}

bool ui::button(std::string_view id, float x, float y, float ww, const btnOpts& o) {
  btnSizes m = btnMetrics(o);
  float bh = m.height, r = m.radius, pad = m.pad;
  behaviour b = behave(id, x, y, ww, bh, {r, o.disabled});
  accessItem& told = tell(id, accessRole::button, o.text, x, y, ww, bh);
  told.action = !o.disabled;
  told.disabled = o.disabled;
  float hover = anim(id, "#h").to(*this, 140ms, boolf(b.hovered));
  float press = anim(id, "#p").to(*this, 70ms, boolf(b.pressed));

  const theme& t = palette();
  argb content = 0xFFFFFFFF;
  switch (o.kind) {
    case btnSoft: content = t.accentText; break;
    case btnGhost: content = mix(t.textSub, t.accentText, hover); break;
    case btnWhite: content = whiteLabel; break;
    case btnSelect: content = t.textMain; break;
    default: break;
  }

  std::uint32_t state = c.save();
  float wasFade = c.fade;
  if (o.disabled) c.fade *= 0.5f;
  // Hover lifts by 2, press pushes down by 3 and shrinks to 97 %; a ghost button stays put.
  if (o.kind != btnGhost) {
    c.translate(0, c.s(3 * press - 2 * hover));
    c.scaleAbout(x + ww / 2, y + bh / 2, 1 - 0.03f * press);
  }

  switch (o.kind) {
    case btnPrimary:
    case btnGradient:
      c.shadow(alpha(t.accentGlow, 1 + 0.35f * hover - 0.6f * press), x, y, ww, bh, r, c.s(18 + 8 * hover - 10 * press),
               c.s(8 + 4 * hover - 6 * press));
      if (o.kind == btnPrimary) {
        c.fillRRect(t.accent, x, y, ww, bh, r);
      } else {
        c.gradient(t.accent, gradientEnd, x, y, ww, bh, r, x, y, x + ww, y + bh);
      }
      if (press > 0) c.fillRRect(pressOverlay | (argb(clampByte(0.22f * press * 255)) << 24), x, y, ww, bh, r);
      sweep(id, x, y, ww, bh, r, hover);
      break;
    case btnSoft: c.fillRRect(alpha(t.accentSoft, 1 + 0.6f * hover), x, y, ww, bh, r); break;
    case btnGhost: c.fillRRect(alpha(t.accentSoft, hover), x, y, ww, bh, r); break;
    case btnWhite:
      c.shadow(0x380F172A, x, y, ww, bh, r, c.s(14), c.s(6));
      c.fillRRect(0xFFFFFFFF, x, y, ww, bh, r);
      break;
    case btnGlass: c.fillRRect(0x00FFFFFF | (argb(clampByte((0.18f + 0.08f * hover) * 255)) << 24), x, y, ww, bh, r); break;
    case btnSelect: raised(x, y, ww, bh, r, (1 - press) * hover); break;
  }

  // Content: an optional icon box beside the label, centred as a group (select: from the left).
  float size = m.font.size;
  float box = c.s(size + 2);
  float gap = c.s(6);
  float room = ww - 2 * pad - (o.hasIcon ? gap + box : 0);
  sizeF label = c.measure(o.text, m.font.bold, false, size, 0);
  float tw = std::min(label.W, room);
  float contentW = tw + (o.hasIcon ? gap + box : 0);
  float x0 = o.kind == btnSelect ? x + pad : x + (ww - contentW) / 2;
  float iconTop = y + (bh - box) / 2;
  if (o.hasIcon && !o.trailing) {
    c.icon(o.icon, content, x0, iconTop, box, 2.2f);
    x0 += gap + box;
  }
  // A label that fits may run into the padding: pressed, the button is drawn at 97 %, where hinted
  // glyphs come out relatively wider than measured and a tight box would cut the last one.
  float textBox = label.W <= room ? tw + pad : tw + 1;
  c.text(o.text, m.font.bold, false, content, 1, x0, y + (bh - label.H) / 2, textBox, label.H + 1, size);
  if (o.hasIcon && o.trailing) {
    if (o.kind == btnSelect) {
      c.icon(o.icon, t.textFaint, x + ww - pad - box, iconTop, box, 2.2f);
    } else {
      c.icon(o.icon, content, x0 + tw + gap, iconTop, box, 2.2f);
    }
  }

  c.fade = wasFade;
  c.restore(state);
  return b.clicked;
}

}  // namespace veltrania
