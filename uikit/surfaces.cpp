// The three surfaces every screen is built from (card, raised tile, well), and the two moving
// highlights: the shine that crosses a primary button and the band it is made of.
#include "uikit/ui.h"

namespace veltrania {

using namespace std::chrono_literals;

namespace {

constexpr duration shineLength = 900ms;

argb withAlpha(argb rgb, std::uint8_t a) { return (rgb & 0x00FFFFFFu) | (argb(a) << 24); }

}  // namespace

void ui::card(float x, float y, float ww, float hh, float r) {
  const theme& t = palette();
  c.shadow(t.shade, x, y, ww, hh, r, c.s(26), c.s(10));
  c.fillRRect(t.surface, x, y, ww, hh, r);
  if (t.darkMode) {
    // A faint highlight along the top edge, following the rounded corners.
    std::uint32_t state = c.save();
    c.clipRRect(x, y, ww, hh, r);
    c.fillRect(0x0FFFFFFF, x, y, ww, c.s(1));
    c.restore(state);
  }
}

void ui::raised(float x, float y, float ww, float hh, float r, float lift) {
  const theme& t = palette();
  c.shadow(alpha(t.shade, 1.5f + 0.8f * lift), x, y, ww, hh, r, c.s(14), c.s(4 + 5 * lift));
  c.fillRRect(t.raisedEdge, x, y, ww, hh, r);
  // The face is inset by one device pixel whatever the scale: the edge is a hairline.
  c.fillRRect(t.raisedFace, x + 1, y + 1, ww - 2, hh - 2, r - 1);
}

void ui::well(bool deep, float x, float y, float ww, float hh, float r) {
  const theme& t = palette();
  c.fillRRect(t.inset, x, y, ww, hh, r);
  float d = deep ? c.s(9) : c.s(6);
  float k = (deep ? 0.09f : 0.06f) * (t.darkMode ? 3.5f : 1);
  std::uint32_t state = c.save();
  c.clipRRect(x, y, ww, hh, r);
  // An inner shadow under the top edge…
  c.gradient(withAlpha(0x0F172A, clampByte(k * 255)), 0x000F172A, x, y, ww, d, 0, x, y, x, y + d);
  // …and, on the light theme, a highlight along the bottom.
  if (!t.darkMode) {
    float top = y + hh - d / 2;
    c.gradient(0x00FFFFFF, 0xB3FFFFFF, x, top, ww, d / 2, 0, x, top, x, y + hh);
  }
  c.restore(state);
}

// One shine per arrival of the pointer (once the hover passes half way); it runs its 900 ms to the
// end even when the pointer leaves, and a new arrival starts it again.
void ui::sweep(std::string_view id, float x, float y, float ww, float hh, float r, float hover) {
  bool on = hover > 0.5f;
  auto was = sweepOn.find(id);
  if (on && (was == sweepOn.end() || !was->second)) sweepStart[std::string(id)] = now;
  if (was != sweepOn.end()) {
    was->second = on;
  } else if (on) {
    sweepOn.emplace(std::string(id), true);
  }
  auto began = sweepStart.find(id);
  if (began == sweepStart.end()) return;
  float t = seconds(now - began->second) / seconds(shineLength);
  if (t < 1) {
    animating = true;
    band(x, y, ww, hh, r, easeOut(t), 0.3f);
  }
}

// A soft white band 35 % of the width wide, crossing the rounded rectangle: at t = 0 it lies
// wholly left of it, at t = 1 wholly right.
void ui::band(float x, float y, float ww, float hh, float r, float t, float strength) {
  std::uint32_t state = c.save();
  c.clipRRect(x, y, ww, hh, r);
  argb peak = withAlpha(0xFFFFFF, clampByte(strength * 255));
  float bx = x - 0.5f * ww + 2 * ww * t;
  float half = 0.175f * ww;
  c.gradient(0x00FFFFFF, peak, bx, y, half, hh, 0, bx, y, bx + half, y);
  c.gradient(peak, 0x00FFFFFF, bx + half, y, half, hh, 0, bx + half, y, bx + 0.35f * ww, y);
  c.restore(state);
}

}  // namespace veltrania
