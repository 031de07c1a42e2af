// The small widgets: the download progress bar, the accent tag of a key row, and the toast through
// which continuations and click handlers report results.
#include <algorithm>
#include <cmath>

#include "uikit/ui.h"

namespace veltrania {

using namespace std::chrono_literals;

namespace {

constexpr argb progressEnd = 0xFFEC4899;
constexpr duration shimmerPeriod = 1600ms;
constexpr duration toastFadeIn = 300ms;
constexpr duration toastFadeOutAt = 2600ms;
constexpr duration toastFadeOut = 300ms;
constexpr duration toastLife = 2900ms;

}  // namespace

// A fill no longer than the bar is tall would be a squashed pill, so it is left out: the empty
// track shows instead.
float ui::progress(float x, float y, float ww, float fraction) {
  const theme& t = palette();
  float bh = c.s(10);
  well(true, x, y, ww, bh, bh / 2);
  float fw = ww * prog.to(*this, 350ms, clampF(fraction, 0, 1));
  accessItem& told = tell("progress", accessRole::progress, "下载进度", x, y, ww, bh);
  told.value.assign(scratch.number(std::lround(clampF(fraction, 0, 1) * 100))).append("%");
  if (fw > bh) {
    c.shadow(alpha(t.accentGlow, 0.9f), x, y, fw, bh, bh / 2, c.s(6), c.s(2));
    c.gradient(t.accent, progressEnd, x, y, fw, bh, bh / 2, x, y, x + fw, y);
    if (focused) {
      decor = true;
      float phase = seconds((now - start) % shimmerPeriod) / seconds(shimmerPeriod);
      band(x, y, fw, bh, bh / 2, phase, 0.3f);
    }
  }
  return bh;
}

float ui::tag(std::string_view text, float x, float y) {
  const theme& t = palette();
  sizeF m = c.measure(text, true, false, 11, 0);
  float tgw = m.W + c.s(16), tgh = m.H + c.s(4);
  c.shadow(alpha(t.accentGlow, 1.1f), x, y, tgw, tgh, tgh / 2, c.s(6), c.s(2));
  c.fillRRect(t.accent, x, y, tgw, tgh, tgh / 2);
  c.text(text, true, false, 0xFFFFFFFF, 1, x + c.s(8), y + c.s(2), m.W + 1, m.H + 1, 11);
  return tgw;
}

void ui::toast(std::string msg) {
  toastMsg = std::move(msg);
  toastAt = now;
  ++toasts;
}

// A toast lives 2.9 s from its last `toast`: it fades in and rises over 300 ms, stays, and fades
// out and sinks over the last 300 ms. It is inverted against the page (textMain behind bg text).
void ui::drawToast() {
  if (toastMsg.empty()) return;
  duration age = now - toastAt;
  if (age > toastLife) {
    toastMsg.clear();
    return;
  }
  animating = true;
  float o = age <= toastFadeOutAt ? easeOut(clampF(seconds(age) / seconds(toastFadeIn), 0, 1))
                                  : 1 - clampF(seconds(age - toastFadeOutAt) / seconds(toastFadeOut), 0, 1);
  const theme& t = palette();
  float maxW = std::min(c.s(560), w - c.s(48));
  sizeF m = c.measure(toastMsg, false, false, 13, maxW);
  float bw = m.W + 2 * c.s(20), bh = m.H + 2 * c.s(11);
  float left = (w - bw) / 2;
  float top = h - c.s(24) - bh + (1 - o) * c.s(12);
  // Told where it rests, so that its entrance does not move it for a screen reader; each toast
  // is a new element, read out even when it says what the one before said.
  accessItem& told = tell(scratch.join({"toast:", scratch.number(static_cast<long long>(toasts))}), accessRole::alert,
                          toastMsg, left, h - c.s(24) - bh, bw, bh);
  told.live = true;
  c.fade = o;
  c.shadow(0x590F172A, left, top, bw, bh, c.s(16), c.s(22), c.s(10));
  c.fillRRect(t.textMain, left, top, bw, bh, c.s(16));
  c.text(toastMsg, false, false, t.bg, 0, left + c.s(20), top + c.s(11), m.W + 1, m.H + 1, 13);
  c.fade = 1;
}

}  // namespace veltrania
