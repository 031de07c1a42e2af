#include "canvas/canvas.h"

#include <algorithm>
#include <utility>

#include "canvas/gfx.h"

namespace veltrania {

namespace {

// GDI+'s numbers, named where they are used more than once.
constexpr int unitPixel = 2;

std::uint8_t channel(argb c, int shift) { return static_cast<std::uint8_t>(c >> shift); }

}  // namespace

std::uint8_t clampByte(float v) {
  // Written so that NaN lands on 0 rather than in an undefined conversion.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  // Truncating v + 0.5 on purpose: the colours of every fade and blend follow this rule.
  return static_cast<std::uint8_t>(v + 0.5f);  // NOLINT(bugprone-incorrect-roundings)
}

argb mix(argb a, argb b, float t) {
  argb out = 0;
  for (int shift : {24, 16, 8, 0}) {
    float ca = channel(a, shift), cb = channel(b, shift);
    out |= argb(clampByte(ca + (cb - ca) * t)) << shift;
  }
  return out;
}

argb alpha(argb c, float factor) { return (c & 0x00FFFFFFu) | (argb(clampByte(float(c >> 24) * factor)) << 24); }

bool startGdiplus() { return gfx::startup(); }

void initGraphics() {
  gfx::declarePerMonitorDpiAware();
  // Without GDI+ every drawing call fails quietly and the window stays blank; there is nothing
  // better to show without it, so the result is not acted on here.
  startGdiplus();
  loadFontFamilies();
}

canvas newCanvas() {
  canvas c;
  c.path = gfx::createPath(0);  // alternate fill
  for (gfxFormat*& f : c.fmt) f = gfx::cloneGenericTypographicFormat();
  // Wrapped text: only whole lines, clipped to the box, trailing spaces measured.
  gfx::setStringFormatFlags(c.fmt[0], 0x2000 | 0x0800);
  // One line: no wrapping, trailing spaces measured, cut with an ellipsis character.
  gfx::setStringFormatFlags(c.fmt[1], 0x1000 | 0x0800);
  gfx::setStringFormatTrimming(c.fmt[1], 3);
  return c;
}

canvas::~canvas() { release(); }

canvas::canvas(canvas&& other) noexcept { *this = std::move(other); }

canvas& canvas::operator=(canvas&& other) noexcept {
  if (this == &other) return *this;
  release();
  // Every handle changes hands, and the other canvas is left owning nothing.
  g = std::exchange(other.g, nullptr);
  scale = std::exchange(other.scale, 1.0f);
  fade = std::exchange(other.fade, 1.0f);
  textLog = std::exchange(other.textLog, nullptr);
  path = std::exchange(other.path, nullptr);
  clipPath_ = std::exchange(other.clipPath_, nullptr);
  clipsOwed_ = std::exchange(other.clipsOwed_, {});
  fmt = std::exchange(other.fmt, {});
  fonts = std::exchange(other.fonts, {});
  meas = std::exchange(other.meas, {});
  masks = std::exchange(other.masks, {});
  patches = std::exchange(other.patches, {});
  backdropAt = std::exchange(other.backdropAt, std::nullopt);
  backdropDib = std::exchange(other.backdropDib, nullptr);
  solid_ = std::exchange(other.solid_, nullptr);
  pen_ = std::exchange(other.pen_, nullptr);
  wide_ = std::exchange(other.wide_, {});
  shades = std::exchange(other.shades, {});
  texts = std::exchange(other.texts, {});
  shadeBytes = std::exchange(other.shadeBytes, 0);
  shadeScale = std::exchange(other.shadeScale, 0.0f);
  retained = std::exchange(other.retained, false);
  ops_ = std::exchange(other.ops_, {});
  opText_ = std::exchange(other.opText_, {});
  states_ = std::exchange(other.states_, {});
  now_ = std::exchange(other.now_, {});
  saves_ = std::exchange(other.saves_, 0);
  saveAt_ = std::exchange(other.saveAt_, {});
  prevSigs_ = std::exchange(other.prevSigs_, {});
  prevBoxes_ = std::exchange(other.prevBoxes_, {});
  prevValid_ = std::exchange(other.prevValid_, false);
  prevScale_ = std::exchange(other.prevScale_, 0.0f);
  under_ = std::exchange(other.under_, {});
  keeps_ = std::exchange(other.keeps_, {});
  frames_ = std::exchange(other.frames_, 0);
  prevHead_ = std::exchange(other.prevHead_, 0);
  surface_ = std::exchange(other.surface_, {});
  cut_ = std::exchange(other.cut_, {});
  parts_ = std::exchange(other.parts_, {});
  at_ = &now_.at;
  other.at_ = &other.now_.at;
  return *this;
}

void canvas::release() {
  gfx::deleteGraphics(g);
  gfx::deletePath(path);
  gfx::deletePath(clipPath_);
  for (gfxFormat* f : fmt) gfx::deleteStringFormat(f);
  for (auto& [key, f] : fonts) gfx::deleteFont(f);
  for (auto& [key, p] : patches) {
    for (gfxBitmap* t : p.tiles) gfx::disposeImage(t);
  }
  gfx::deleteDib(backdropDib);
  gfx::deleteShade(under_.pixels);
  under_ = {};
  dropKeeps();
  dropShades();
  gfx::deleteBrush(solid_);
  solid_ = nullptr;
  gfx::deletePen(pen_);
  pen_ = nullptr;
  g = nullptr;
  path = nullptr;
  clipPath_ = nullptr;
  fmt = {};
  fonts.clear();
  patches.clear();
  backdropDib = nullptr;
  backdropAt.reset();
}

gfxBrush* canvas::fadedBrush(argb c) {
  argb faded = alpha(c, fade);
  if ((faded >> 24) == 0) return nullptr;
  return solidBrush(faded);
}

gfxBrush* canvas::solidBrush(argb c) {
  if (!solid_) return solid_ = gfx::createSolidFill(c);
  gfx::setSolidFillColor(solid_, c);
  return solid_;
}

gfxPen* canvas::strokePen(argb c, float width, bool round) {
  if (!pen_) pen_ = gfx::createPen(c, width, unitPixel);
  if (!pen_) return nullptr;
  gfx::setPenColor(pen_, c);
  gfx::setPenWidth(pen_, width);
  int cap = round ? 2 : 0, join = round ? 2 : 0;
  gfx::setPenLineCap(pen_, cap, cap, 0);  // dashes stay flat
  gfx::setPenLineJoin(pen_, join);
  return pen_;
}

void canvas::rrectPath(float x, float y, float w, float h, float r, gfxPath* into) {
  gfxPath* p = into ? into : path;
  gfx::resetPath(p);
  r = std::min({r, w / 2, h / 2});
  if (r <= 0.5f) {
    gfx::addPathLine(p, x, y, x + w, y);
    gfx::addPathLine(p, x + w, y, x + w, y + h);
    gfx::addPathLine(p, x + w, y + h, x, y + h);
    gfx::closePathFigure(p);
    return;
  }
  // Consecutive arcs are joined by straight lines, which make the sides.
  float d = 2 * r;
  gfx::addPathArc(p, x, y, d, d, 180, 90);
  gfx::addPathArc(p, x + w - d, y, d, d, 270, 90);
  gfx::addPathArc(p, x + w - d, y + h - d, d, d, 0, 90);
  gfx::addPathArc(p, x, y + h - d, d, d, 90, 90);
  gfx::closePathFigure(p);
}

void canvas::doFillRRect(argb c, float x, float y, float w, float h, float r) {
  if (!(w > 0) || !(h > 0)) return;
  argb faded = alpha(c, fade);
  if ((faded >> 24) == 0) return;
  if (fillByGdi(faded, x, y, w, h, r)) return;
  rrectPath(x, y, w, h, r);
  withBrush(c, [&](gfxBrush* b) { gfx::fillPath(gdip(), b, path); });
}

bool canvas::fillByGdi(argb faded, float x, float y, float w, float h, float r) {
  const placement& at = *at_;
  if (!g || !(at.k > 0) || !(at.rectClips || at.rounds == 1)) return false;
  if ((faded >> 24) != 0) {
    gfx::blendRoundRect(g, faded, at.k * x + at.tx, at.k * y + at.ty, at.k * w, at.k * h, at.k * r,
                        intersect(at.pixelClip, cut_), at.rounds == 1 ? &at.round : nullptr);
  }
  return true;
}

void canvas::doStrokeRRect(argb c, float x, float y, float w, float h, float r, float width) {
  if (!(w > 0) || !(h > 0) || !(width > 0)) return;
  argb faded = alpha(c, fade);
  if ((faded >> 24) == 0) return;
  gfxPen* pen = strokePen(faded, width, false);
  if (!pen) return;
  rrectPath(x, y, w, h, r);
  gfx::drawPath(gdip(), pen, path);
}

void canvas::doFillRect(argb c, float x, float y, float w, float h) {
  if (!(w > 0) || !(h > 0) || fillByGdi(alpha(c, fade), x, y, w, h, 0)) return;
  withBrush(c, [&](gfxBrush* b) { gfx::fillRectangle(gdip(), b, x, y, w, h); });
}

void canvas::doCircle(argb c, float cx, float cy, float r) {
  if (!(r > 0) || fillByGdi(alpha(c, fade), cx - r, cy - r, 2 * r, 2 * r, r)) return;
  gfx::resetPath(path);
  gfx::addPathEllipse(path, cx - r, cy - r, 2 * r, 2 * r);
  withBrush(c, [&](gfxBrush* b) { gfx::fillPath(gdip(), b, path); });
}

void canvas::doGradient(argb c1, argb c2, float x, float y, float w, float h, float r, float x1, float y1, float x2,
                        float y2) {
  if (!(w > 0) || !(h > 0)) return;
  // A gradient needs two distinct points; a caller animating one onto the other gets a
  // one-pixel gradient instead of a failed brush.
  if (x1 == x2 && y1 == y2) x2 += 1;
  const placement& at = *at_;
  if (g && at.k > 0 && (at.rectClips || at.rounds == 1)) {
    auto dx = [&](float v) { return at.k * v + at.tx; };
    auto dy = [&](float v) { return at.k * v + at.ty; };
    gfx::blendGradient(g, alpha(c1, fade), alpha(c2, fade), dx(x), dy(y), at.k * w, at.k * h, at.k * r, dx(x1), dy(y1),
                       dx(x2), dy(y2), intersect(at.pixelClip, cut_), at.rounds == 1 ? &at.round : nullptr);
    return;
  }
  rrectPath(x, y, w, h, r);
  gfxBrush* b = gfx::createLineBrush(x1, y1, x2, y2, alpha(c1, fade), alpha(c2, fade), 3);  // tile flipped in x and y
  if (!b) return;
  gfx::fillPath(gdip(), b, path);
  gfx::deleteBrush(b);
}

// Icons: strokes on a 24-unit grid, each a figure of its own and left open; the round caps make
// pieces that meet end to end look like one line.
namespace {

struct point {
  float x, y;
};

struct stroke {
  bool arc;
  std::vector<point> points;      // a polyline, when !arc
  float cx, cy, r, start, sweep;  // an arc, when arc
};

stroke line(std::initializer_list<point> pts) { return {false, pts, 0, 0, 0, 0, 0}; }
stroke arc(float cx, float cy, float r, float start, float sweep) { return {true, {}, cx, cy, r, start, sweep}; }

const std::vector<stroke>& iconStrokes(iconKind kind) {
  static const std::array<std::vector<stroke>, 8> icons = {{
      // download: an arrow down onto a base line
      {line({{12, 3}, {12, 15}}), line({{8, 11}, {12, 15}, {16, 11}}), line({{5, 21}, {19, 21}})},
      // lock: body, then the shackle's two legs and its arc over the top
      {line({{5, 11}, {19, 11}, {19, 21}, {5, 21}, {5, 11}}), line({{8, 11}, {8, 7}}), arc(12, 7, 4, 180, 180),
       line({{16, 7}, {16, 11}})},
      // sign in: an arrow into a door bracket open to the left
      {line({{4, 12}, {14, 12}}), line({{10, 8}, {14, 12}, {10, 16}}), line({{16, 5}, {18, 5}}), arc(18, 7, 2, 270, 90),
       line({{20, 7}, {20, 17}}), arc(18, 17, 2, 0, 90), line({{18, 19}, {16, 19}})},
      // check
      {line({{5, 12.5f}, {10, 17.5f}, {19, 7.5f}})},
      // chevron down
      {line({{6, 9}, {12, 15}, {18, 9}})},
      // external: an arrow up and to the right
      {line({{8, 16}, {16, 8}}), line({{9, 8}, {16, 8}, {16, 15}})},
      // plus
      {line({{12, 5}, {12, 19}}), line({{5, 12}, {19, 12}})},
      // close
      {line({{6, 6}, {18, 18}}), line({{18, 6}, {6, 18}})},
  }};
  static const std::vector<stroke> none;
  if (kind < 0 || kind >= static_cast<int>(icons.size())) return none;
  return icons[kind];
}

}  // namespace

void canvas::doIcon(iconKind kind, argb c, float x, float y, float size, float strokeWidth) {
  gfx::resetPath(path);
  float k = size / 24;
  for (const stroke& st : iconStrokes(kind)) {
    gfx::startPathFigure(path);
    if (st.arc) {
      gfx::addPathArc(path, (st.cx - st.r) * k + x, (st.cy - st.r) * k + y, 2 * st.r * k, 2 * st.r * k, st.start,
                      st.sweep);
      continue;
    }
    for (std::size_t i = 1; i < st.points.size(); ++i) {
      gfx::addPathLine(path, st.points[i - 1].x * k + x, st.points[i - 1].y * k + y, st.points[i].x * k + x,
                       st.points[i].y * k + y);
    }
  }
  // The pen is made even when fully faded: the stroke then shows nothing, as with any colour.
  gfxPen* pen = strokePen(alpha(c, fade), k * strokeWidth, true);
  if (!pen) return;
  gfx::drawPath(gdip(), pen, path);
}

}  // namespace veltrania
