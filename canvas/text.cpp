// Text: the font families, fonts cached by pixel size, measuring cached by text and font, and
// drawing into a box with the same fonts and formats, so the measured box and the drawn text
// agree.
#include <cmath>
#include <initializer_list>

#include "canvas/canvas.h"
#include "canvas/gfx.h"
#include "core/utf.h"

namespace veltrania {

namespace {

gfxFamily* uiFamily = nullptr;
gfxFamily* codeFamily = nullptr;

gfxFamily* firstFamily(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (gfxFamily* f = gfx::createFontFamilyFromName(utf16(name))) return f;
  }
  return nullptr;
}

// The layout box of a measurement: as tall as any text gets, as wide as the wrapping width.
constexpr float unbounded = 100000;

// One-line text stays one line whatever it holds: a name from the relay with a line break or a
// tab would otherwise spill out of its box.
void flattenControls(std::u16string& s) {
  for (char16_t& ch : s) {
    if (ch < 0x20 || ch == 0x7F) ch = u' ';
  }
}

}  // namespace

void loadFontFamilies() {
  uiFamily = firstFamily({"Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI"});
  codeFamily = firstFamily({"Consolas", "Cascadia Mono", "Courier New"});
}

gfxFamily* interfaceFamily() { return uiFamily; }
gfxFamily* monoFamily() { return codeFamily; }

bool wstrInto(std::string_view s, std::u16string& out) {
  if (s.find('\0') != std::string_view::npos) {
    out.clear();
    return false;
  }
  utf16Into(s, out);
  return true;
}

std::optional<std::u16string> wstr(std::string_view s) {
  std::u16string out;
  if (!wstrInto(s, out)) return std::nullopt;
  return out;
}

std::size_t utf16Len(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size();) {
    utf8Char ch = decodeUtf8(s, at);
    n += ch.code >= 0x10000 ? 2 : 1;
    at += ch.len;
  }
  return n;
}

gfxFont* canvas::font(bool bold, bool mono, float size) {
  fontKey key{s(size), bold, mono};
  if (auto it = fonts.find(key); it != fonts.end()) return it->second;
  // A failed creation is cached too: the families never change, so neither would the answer.
  gfxFont* f = gfx::createFont(mono ? codeFamily : uiFamily, key.px, bold ? 1 : 0, 2);
  fonts.emplace(key, f);
  return f;
}

sizeF canvas::measure(std::string_view txt, bool bold, bool mono, float size, float maxW) {
  gfxFont* f = font(bold, mono, size);
  measureProbe key{txt, {s(size), bold, mono}, maxW};
  if (auto it = meas.find(key); it != meas.end()) return it->second;
  // Outside a frame there is no graphics object to measure with; the answer would be 0 × 0 and
  // must not stay in the cache for the frames to come.
  if (!g) return {};
  sizeF out;
  if (txt.empty()) {
    // An empty line still takes a line's height.
    out.H = measure("Ag", bold, mono, size, 0).H;
  } else if (wstrInto(txt, wide_)) {
    if (maxW <= 0) flattenControls(wide_);
    rectF layout{0, 0, maxW > 0 ? maxW : unbounded, unbounded};
    // Measured without the frame's transform: the answer is kept for every later frame, and one
    // taken during an entrance's zoom lays the text out for glyphs of another size (GDI+ hints
    // them to whole device pixels), so that later a label loses its last character or a
    // paragraph its last line.
    std::uint32_t state = gfx::saveGraphics(g);
    gfx::resetWorldTransform(g);
    if (auto box = gfx::measureString(g, wide_, f, layout, fmt[maxW > 0 ? 0 : 1])) out = {box->W, box->H};
    gfx::restoreGraphics(g, state);
  }
  meas.emplace(measureKey{std::string(txt), key.font, maxW}, out);
  return out;
}

bool canvas::textFromBitmap(std::string_view txt, bool bold, bool mono, int single, argb c, float x, float y,
                            float w, float h, float size) {
  // Texts kept before the cache starts again (a download's figures make a new one each frame).
  constexpr std::size_t textCacheLimit = 600;
  if (!(h > 0) || !(w * h <= float(largestBitmap))) return false;
  // In a zooming section the text is made as it is at rest (k = 1, where the section ends up) and
  // the bitmap is stretched with the section for the few frames of its entrance.
  const placement& at = *at_;
  bool zooming = at.k != 1;
  std::optional<std::pair<int, int>> place;
  if (!zooming) {
    place = bitmapPlace(x, y);
  } else if (g && at.k > 0 && at.rectClips && std::abs(x) < 65536 && std::abs(y) < 65536) {
    auto quarter = [](float v) { return (static_cast<int>(std::lround(v * 64)) + 8) & ~15; };
    place = std::pair{quarter(x), quarter(y)};
  }
  if (!place) return false;
  auto q = [](float v) { return static_cast<int>(std::lround(v * 64)); };
  auto [x64, y64] = *place;
  textProbe probe{txt, {{s(size), bold, mono}, single == 1 ? 1 : 0, q(w), q(h), x64 & 63, y64 & 63, c}};
  auto it = texts.find(probe);
  if (it == texts.end()) {
    if (texts.size() >= textCacheLimit) {
      for (auto& [k, sh] : texts) {
        gfx::deleteShade(sh.bitmap);
        shadeBytes -= sh.bytes;
      }
      texts.clear();
    }
    if (!wstrInto(txt, wide_)) return true;  // drawn as nothing either way
    if (single == 1) flattenControls(wide_);
    // A pixel of room on every side for the glyphs' soft edges.
    float fx = float(probe.form.fx) / 64, fy = float(probe.form.fy) / 64;
    int width = static_cast<int>(std::ceil(fx + w)) + 2, height = static_cast<int>(std::ceil(fy + h)) + 2;
    std::size_t bytes = std::size_t(width) * height * 4;
    budget(bytes);
    gfxShade* made = gfx::textShade(wide_, font(bold, mono, size), {1 + fx, 1 + fy, w, h}, fmt[single == 1 ? 1 : 0],
                                    c, width, height);
    it = texts.emplace(textKey{std::string(txt), probe.form}, shade{made, bytes}).first;
  }
  it->second.used = shadeFrame;
  if (!it->second.bitmap) return false;
  int bx = (x64 >> 6) - 1, by = (y64 >> 6) - 1;
  std::uint8_t opacity = clampByte(255 * fade);
  if (!zooming) {
    gfx::blendShade(g, it->second.bitmap, bx, by, opacity, intersect(at.clip, cut_));
    return true;
  }
  int width = static_cast<int>(std::ceil(float(probe.form.fx) / 64 + w)) + 2;
  int height = static_cast<int>(std::ceil(float(probe.form.fy) / 64 + h)) + 2;
  auto px = [&](float v, float t) { return static_cast<int>(std::lround(at.k * v + t)); };
  pixelRect to{px(float(bx), at.tx), px(float(by), at.ty), px(float(bx + width), at.tx), px(float(by + height), at.ty)};
  gfx::blendShadeScaled(g, it->second.bitmap, to, opacity, intersect(at.pixelClip, cut_));
  return true;
}

void canvas::doText(std::string_view txt, bool bold, bool mono, argb c, int single, float x, float y, float w, float h,
                    float size) {
  if (txt.empty() || !(w > 0)) return;
  argb faded = alpha(c, fade);
  if ((faded >> 24) == 0) return;
  if (textFromBitmap(txt, bold, mono, single, c, x, y, w, h, size)) return;
  gfxFont* f = font(bold, mono, size);
  gfxFormat* format = fmt[single == 1 ? 1 : 0];
  if (!wstrInto(txt, wide_)) return;
  if (single == 1) flattenControls(wide_);
  rectF box{x, y, w, h};
  withBrush(c, [&](gfxBrush* b) { gfx::drawString(gdip(), wide_, f, box, format, b); });
}

}  // namespace veltrania
