// The recording backend of the native build (see canvas/recording.h). It keeps every object it
// hands out, so a handle the canvas forgot to delete shows in `alive`, and drawing a bitmap after
// it was disposed stops the program on the spot instead of passing unnoticed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "canvas/gfx.h"
#include "canvas/raster.h"
#include "canvas/recording.h"
#include "core/utf.h"

namespace veltrania {

namespace {

// The world transform: the canvas only translates and scales, so x' = sx·x + tx, y' = sy·y + ty.
struct affine {
  float sx = 1, sy = 1, tx = 0, ty = 0;
};

// One entry of gfxGraphics::saved: the id saveGraphics handed out, with the transform and clip
// that restoreGraphics puts back when it is given that id.
struct graphicsState {
  std::uint32_t id = 0;
  affine transform;
  std::optional<rectF> clip;
};

}  // namespace

// The recorded graphics object keeps only what later calls need. The transform and clip bounds
// place each call's box, `saved` is the stack of states, and the compositing mode goes into
// drawImage's arguments.
struct gfxGraphics {
  affine transform;
  std::optional<rectF> clip;  // bounds on the back buffer
  std::vector<graphicsState> saved;
  // Ids start at 1 and only grow, so they are never 0; saveGraphics answers 0 only for a null
  // graphics.
  std::uint32_t nextState = 1;
  int compositingMode = 0;
};

// A path as a list of figures; segments go to the last figure while `open` is set, and otherwise
// addSegment starts a new one.
struct gfxPath {
  std::vector<recording::figure> figures;
  bool open = false;  // the last figure takes further segments
};

// A solid brush holds one colour and no points. A line brush holds two colours and five numbers
// (the two points, then the wrap mode), which fillPath copies into the call's args.
struct gfxBrush {
  std::vector<argb> colours;
  std::vector<float> points;  // a gradient's two points
};

// createPen sets only colour and width; caps and join stay 0 until setPenLineCap and
// setPenLineJoin change them.
struct gfxPen {
  argb colour = 0;
  float width = 0;
  int startCap = 0, endCap = 0, dashCap = 0, join = 0;
};

struct gfxFamily {
  std::string name;
};

// The family's name is copied in, so a font keeps its name after its family is deleted.
struct gfxFont {
  std::string family;
  float px = 0;
  int style = 0;
};

// The flags and trimming are replaced whole by their setters, never combined; measureString reads
// the flags to choose wrapping and line limits.
struct gfxFormat {
  int flags = 0;
  int trimming = 1;  // GDI+'s default: cut at a character
};

struct gfxBitmap {
  recording::pixels px;
};

struct gfxDib {
  recording::pixels px;
};

// `px` holds the shade's size, which gdiCall uses for the blended box and captureShade compares
// when deciding whether to reuse.
struct gfxShade {
  recording::pixels px;
  // A text's bitmap: the drawString call its blending stands for, laid out in the bitmap.
  std::optional<recording::call> text;
};

namespace {

// The one log of the process: the calls in order, the installed font families, and every live
// object with per-kind counts.
struct recorder {
  std::vector<recording::call> calls;
  // The families createFontFamilyFromName accepts; setInstalledFamilies replaces the whole list.
  std::vector<std::string> families{"Microsoft YaHei UI", "Consolas"};
  // Everything handed out and not yet deleted, keyed by the handle.
  std::map<const void*, std::shared_ptr<void>> objects;
  // std::less<> lets alive and created look up a string_view kind without building a string.
  std::map<std::string, int, std::less<>> aliveByKind;
  std::map<std::string, long, std::less<>> createdByKind;
  std::size_t bitmapLimit = 0;  // 0: none
};

// A function-local static, made on first use and shared by every call of this backend.
recorder& rec() {
  static recorder r;
  return r;
}

// The shared_ptr in `objects` is the only owner, so the object lives until drop erases it. The raw
// pointer is the handle, `aliveByKind` goes up and down, and `createdByKind` only grows.
template <class T>
T* make(const char* kind, T value = {}) {
  auto p = std::make_shared<T>(std::move(value));
  rec().objects[p.get()] = p;
  ++rec().aliveByKind[kind];
  ++rec().createdByKind[kind];
  return p.get();
}

// The count drops only when the handle was still in the map. A second delete, a null handle or a
// pointer never handed out therefore leaves the counts as they are.
void drop(const void* p, const char* kind) {
  if (p && rec().objects.erase(p)) --rec().aliveByKind[kind];
}

// Both corners are mapped, then min and abs keep the box's width and height positive under a
// negative scale: sx = −1, tx = 10, X = 2, W = 3 gives x1 = 8, x2 = 5, so the box is X = 5, W = 3.
rectF apply(const affine& m, rectF r) {
  float x1 = m.sx * r.X + m.tx, x2 = m.sx * (r.X + r.W) + m.tx;
  float y1 = m.sy * r.Y + m.ty, y2 = m.sy * (r.Y + r.H) + m.ty;
  return {std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)};
}

// With no overlap the width or height is 0, not negative; the corner stays at the larger of the
// two starts.
rectF intersect(rectF a, rectF b) {
  float x1 = std::max(a.X, b.X), y1 = std::max(a.Y, b.Y);
  float x2 = std::min(a.X + a.W, b.X + b.W), y2 = std::min(a.Y + a.H, b.Y + b.H);
  return {x1, y1, std::max(0.0f, x2 - x1), std::max(0.0f, y2 - y1)};
}

// The bounds of a path; arcs count with their whole ellipse, which for the canvas's shapes (quarter
// arcs in the corners of a rounded rectangle) is exact.
rectF bounds(const gfxPath* p) {
  // A path with no segments gives the zero box at the origin.
  bool any = false;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  auto add = [&](float x, float y) {
    if (!any) x1 = x2 = x, y1 = y2 = y;
    x1 = std::min(x1, x), x2 = std::max(x2, x), y1 = std::min(y1, y), y2 = std::max(y2, y);
    any = true;
  };
  for (const auto& f : p->figures) {
    for (const auto& s : f.segments) {
      if (s.kind == recording::segment::line) {
        add(s.v[0], s.v[1]);
        add(s.v[2], s.v[3]);
      } else {
        add(s.v[0], s.v[1]);
        add(s.v[0] + s.v[2], s.v[1] + s.v[3]);
      }
    }
  }
  return {x1, y1, x2 - x1, y2 - y1};
}

// A call made without a graphics, or with a graphics that has no clip, records the clip as {0, 0,
// −1, −1}. The reference returned lives only until the next call is recorded, because push_back
// may move the vector.
recording::call& record(std::string op, gfxGraphics* g) {
  recording::call c;
  c.op = std::move(op);
  c.clip = {0, 0, -1, -1};
  if (g && g->clip) c.clip = *g->clip;
  rec().calls.push_back(std::move(c));
  return rec().calls.back();
}

void addSegment(gfxPath* p, recording::segment s) {
  if (!p) return;
  if (!p->open) {
    p->figures.emplace_back();
    p->open = true;
  }
  p->figures.back().segments.push_back(s);
}

// Fixed text metrics, the same for every family and weight.
float advance(char32_t c, float px) { return c >= 0x2E80 ? px : px / 2; }
float lineHeight(float px) { return px * 1.25f; }

// Lines of a text laid out in a box `width` wide (no limit when it does not wrap).
std::vector<float> layoutLines(std::string_view text, float px, float width, bool wrap) {
  // Starts with one empty line, so an empty text still gives one line. A line breaks only when it
  // already holds something, so a character wider than the box stays on its own line. At px 16 and
  // width 20, "ab" fills 16 and "c" would make 24, so it opens a second line.
  std::vector<float> lines{0};
  for (std::size_t at = 0; at < text.size();) {
    utf8Char ch = decodeUtf8(text, at);
    at += ch.len;
    if (ch.code == '\n') {
      lines.push_back(0);
      continue;
    }
    float a = advance(ch.code, px);
    if (wrap && lines.back() > 0 && lines.back() + a > width) lines.push_back(0);
    lines.back() += a;
  }
  return lines;
}

}  // namespace

namespace recording {

const std::vector<call>& calls() { return rec().calls; }

// Copies the matching calls, so what it answers stays valid after clear or later recording.
std::vector<call> callsOf(std::string_view op) {
  std::vector<call> out;
  for (const call& c : rec().calls) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

// Only the calls go; live objects and the counts of both kinds stay.
void clear() { rec().calls.clear(); }

// A kind never made counts 0.
int alive(std::string_view kind) {
  auto it = rec().aliveByKind.find(kind);
  return it == rec().aliveByKind.end() ? 0 : it->second;
}

long created(std::string_view kind) {
  auto it = rec().createdByKind.find(kind);
  return it == rec().createdByKind.end() ? 0 : it->second;
}

// Answers empty pixels for a null handle or one already deleted, and a copy otherwise.
pixels bitmapPixels(const gfxBitmap* bmp) {
  if (!bmp || !rec().objects.count(bmp)) return {};
  return bmp->px;
}

pixels dibPixels(const gfxDib* dib) {
  if (!dib || !rec().objects.count(dib)) return {};
  return dib->px;
}

void setInstalledFamilies(std::vector<std::string> names) { rec().families = std::move(names); }

void setBitmapLimit(std::size_t pixels) { rec().bitmapLimit = pixels; }

}  // namespace recording

namespace gfx {

void declarePerMonitorDpiAware() {}
// Nothing to start here; start-up always succeeds.
bool startup() { return true; }

// The device context is ignored; every graphics starts with the identity transform and no clip.
gfxGraphics* createFromHdc(deviceContext) {
  gfxGraphics* g = make<gfxGraphics>("graphics");
  record("createFromHdc", g);
  return g;
}

// Recorded without the graphics, so the call carries no clip.
void deleteGraphics(gfxGraphics* g) {
  if (!g) return;
  record("deleteGraphics", nullptr);
  drop(g, "graphics");
}

namespace {
// A null graphics records nothing; the mode goes into args as a float.
void mode(const char* op, gfxGraphics* g, int value) {
  if (g) record(op, g).args = {float(value)};
}
}  // namespace

void setSmoothingMode(gfxGraphics* g, int m) { mode("setSmoothingMode", g, m); }
void setTextRenderingHint(gfxGraphics* g, int hint) { mode("setTextRenderingHint", g, hint); }
void setPixelOffsetMode(gfxGraphics* g, int m) { mode("setPixelOffsetMode", g, m); }
void setInterpolationMode(gfxGraphics* g, int m) { mode("setInterpolationMode", g, m); }
void setCompositingQuality(gfxGraphics* g, int quality) { mode("setCompositingQuality", g, quality); }

// The mode is kept on the graphics because drawImageRectRect records it with each image.
void setCompositingMode(gfxGraphics* g, int m) {
  if (!g) return;
  g->compositingMode = m;
  mode("setCompositingMode", g, m);
}

std::uint32_t saveGraphics(gfxGraphics* g) {
  if (!g) return 0;
  std::uint32_t id = g->nextState++;
  g->saved.push_back({id, g->transform, g->clip});
  record("saveGraphics", g).args = {float(id)};
  return id;
}

// Restoring an unknown id changes nothing but is still recorded.
void restoreGraphics(gfxGraphics* g, std::uint32_t state) {
  if (!g) return;
  // As in GDI+: restoring a state also drops every state saved after it.
  auto it = std::find_if(g->saved.begin(), g->saved.end(), [&](const graphicsState& s) { return s.id == state; });
  if (it != g->saved.end()) {
    g->transform = it->transform;
    g->clip = it->clip;
    g->saved.erase(it, g->saved.end());
  }
  record("restoreGraphics", g).args = {float(state)};
}

void translateWorldTransform(gfxGraphics* g, float dx, float dy, int order) {
  if (!g) return;
  // Prepended (order 0): the translation happens before the transform there is.
  if (order == 0) {
    g->transform.tx += g->transform.sx * dx;
    g->transform.ty += g->transform.sy * dy;
  } else {
    g->transform.tx += dx;
    g->transform.ty += dy;
  }
  record("translateWorldTransform", g).args = {dx, dy, float(order)};
}

void scaleWorldTransform(gfxGraphics* g, float sx, float sy, int order) {
  if (!g) return;
  g->transform.sx *= sx;
  g->transform.sy *= sy;
  // Appending also scales the translation already there: tx = 10 under an appended sx = 2 becomes
  // 20. Prepending leaves it unchanged.
  if (order != 0) {
    g->transform.tx *= sx;
    g->transform.ty *= sy;
  }
  record("scaleWorldTransform", g).args = {sx, sy, float(order)};
}

void resetWorldTransform(gfxGraphics* g) {
  if (!g) return;
  g->transform = affine{};
  record("resetWorldTransform", g);
}

namespace {
// Combine 1 intersects with the clip there is, and is a plain set when there is none. Every other
// value replaces the clip.
void clipTo(gfxGraphics* g, rectF device, int combine) {
  if (combine == 1 && g->clip) {
    g->clip = intersect(*g->clip, device);
  } else {
    g->clip = device;
  }
}
}  // namespace

// Only the path's bounding box, mapped to the device, becomes the clip. Later calls under a
// rounded clip therefore record a rectangle, while this call keeps the figures.
void setClipPath(gfxGraphics* g, gfxPath* p, int combine) {
  if (!g || !p) return;
  rectF device = apply(g->transform, bounds(p));
  clipTo(g, device, combine);
  auto& c = record("setClipPath", g);
  c.figures = p->figures;
  c.box = device;
  c.args = {float(combine)};
}

void setClipRect(gfxGraphics* g, float x, float y, float w, float h, int combine) {
  if (!g) return;
  rectF device = apply(g->transform, {x, y, w, h});
  clipTo(g, device, combine);
  auto& c = record("setClipRect", g);
  c.box = device;
  c.args = {x, y, w, h, float(combine)};
}

// The fill mode is not kept.
gfxPath* createPath(int) { return make<gfxPath>("path"); }
void deletePath(gfxPath* p) { drop(p, "path"); }

void resetPath(gfxPath* p) {
  if (p) *p = {};
}

// Clears `open`, so the next segment begins a new figure, which is how a rounded rectangle's
// outline starts afresh.
void startPathFigure(gfxPath* p) {
  if (p) p->open = false;
}

// Does nothing when no figure is open, so closing twice marks the figure only once.
void closePathFigure(gfxPath* p) {
  if (!p || p->figures.empty() || !p->open) return;
  p->figures.back().closed = true;
  p->open = false;
}

void addPathLine(gfxPath* p, float x1, float y1, float x2, float y2) {
  addSegment(p, {recording::segment::line, {x1, y1, x2, y2, 0, 0}});
}

void addPathArc(gfxPath* p, float x, float y, float w, float h, float start, float sweep) {
  addSegment(p, {recording::segment::arc, {x, y, w, h, start, sweep}});
}

// The ellipse is appended already closed and leaves no figure open, so a following line starts a
// new figure.
void addPathEllipse(gfxPath* p, float x, float y, float w, float h) {
  // An ellipse is a closed figure of its own.
  if (!p) return;
  p->figures.push_back({{{recording::segment::ellipse, {x, y, w, h, 0, 0}}}, true});
  p->open = false;
}

gfxBrush* createSolidFill(argb c) { return make<gfxBrush>("brush", {{c}, {}}); }

// The points are stored as x1, y1, x2, y2 and then the wrap mode.
gfxBrush* createLineBrush(float x1, float y1, float x2, float y2, argb c1, argb c2, int wrapMode) {
  return make<gfxBrush>("brush", {{c1, c2}, {x1, y1, x2, y2, float(wrapMode)}});
}

void setSolidFillColor(gfxBrush* b, argb c) {
  if (b) b->colours = {c};
}

void deleteBrush(gfxBrush* b) { drop(b, "brush"); }

void fillPath(gfxGraphics* g, gfxBrush* b, gfxPath* p) {
  if (!g || !b || !p) return;
  auto& c = record("fillPath", g);
  c.colours = b->colours;
  c.args = b->points;
  c.figures = p->figures;
  // The box is the path's bounds mapped to the device; colours and a gradient's points come from
  // the brush as it is at this call.
  c.box = apply(g->transform, bounds(p));
}

void fillRectangle(gfxGraphics* g, gfxBrush* b, float x, float y, float w, float h) {
  if (!g || !b) return;
  auto& c = record("fillRectangle", g);
  c.colours = b->colours;
  c.args = {x, y, w, h};
  c.box = apply(g->transform, {x, y, w, h});
}

// The unit is not kept.
gfxPen* createPen(argb colour, float width, int) { return make<gfxPen>("pen", {colour, width}); }

void setPenLineCap(gfxPen* pen, int startCap, int endCap, int dashCap) {
  if (pen) pen->startCap = startCap, pen->endCap = endCap, pen->dashCap = dashCap;
}

void setPenLineJoin(gfxPen* pen, int join) {
  if (pen) pen->join = join;
}

void setPenColor(gfxPen* pen, argb c) {
  if (pen) pen->colour = c;
}

void setPenWidth(gfxPen* pen, float width) {
  if (pen) pen->width = width;
}

void drawPath(gfxGraphics* g, gfxPen* pen, gfxPath* p) {
  if (!g || !pen || !p) return;
  auto& c = record("drawPath", g);
  c.colours = {pen->colour};
  c.args = {pen->width, float(pen->startCap), float(pen->endCap), float(pen->dashCap), float(pen->join)};
  c.figures = p->figures;
  rectF b = bounds(p);
  float half = pen->width / 2;
  // The box grows by half the pen's width on every side, since the outline is centred on the path.
  c.box = apply(g->transform, {b.X - half, b.Y - half, b.W + pen->width, b.H + pen->width});
}

void deletePen(gfxPen* pen) { drop(pen, "pen"); }

// Null for a name not in the installed list, so a test can make the canvas fall back to another
// candidate.
gfxFamily* createFontFamilyFromName(const std::u16string& name) {
  std::string n = utf8(name);
  const auto& installed = rec().families;
  if (std::find(installed.begin(), installed.end(), n) == installed.end()) return nullptr;
  return make<gfxFamily>("family", {n});
}

gfxFont* createFont(gfxFamily* family, float emSize, int style, int) {
  // A null family gives a null font, and every later use of that font records nothing.
  if (!family) return nullptr;
  return make<gfxFont>("font", {family->name, emSize, style});
}

void deleteFont(gfxFont* f) { drop(f, "font"); }

// The format starts with the flags and trimming given here.
gfxFormat* cloneGenericTypographicFormat() { return make<gfxFormat>("format", {0x4000 | 0x0004 | 0x0400, 0}); }
void deleteStringFormat(gfxFormat* f) { drop(f, "format"); }

void setStringFormatFlags(gfxFormat* f, int flags) {
  if (f) f->flags = flags;
}

void setStringFormatTrimming(gfxFormat* f, int trimming) {
  if (f) f->trimming = trimming;
}

namespace {
// The font must not be null; both callers check it first. `bold` is the style's lowest bit.
recording::call& textCall(const char* op, gfxGraphics* g, const std::u16string& text, gfxFont* font, rectF layout,
                          gfxFormat* f) {
  auto& c = record(op, g);
  c.text = utf8(text);
  c.args = {layout.X, layout.Y, layout.W, layout.H};
  c.box = apply(g->transform, layout);
  c.formatFlags = f ? f->flags : 0;
  c.trimming = f ? f->trimming : 0;
  c.fontPx = font->px;
  c.bold = font->style & 1;
  c.family = font->family;
  return c;
}
}  // namespace

std::optional<rectF> measureString(gfxGraphics* g, const std::u16string& text, gfxFont* font, rectF layout,
                                   gfxFormat* f) {
  if (!g || !font || !f) return std::nullopt;
  // The measurement is recorded before it is computed, so tests can count the measures a frame
  // makes.
  textCall("measureString", g, text, font, layout, f);
  bool wrap = !(f->flags & 0x1000);
  std::vector<float> lines = layoutLines(utf8(text), font->px, layout.W, wrap);
  float lh = lineHeight(font->px);
  std::size_t shown = lines.size();
  // With that flag set, only lines wholly inside the layout's height count. At 16 px a line is 20
  // high, and a height of 50 shows 2 of 3 lines.
  if (f->flags & 0x2000) shown = std::min(shown, static_cast<std::size_t>(layout.H / lh));
  float w = 0;
  for (std::size_t i = 0; i < shown; ++i) w = std::max(w, lines[i]);
  // The width is the widest line shown; the box keeps the layout's origin.
  return rectF{layout.X, layout.Y, w, float(shown) * lh};
}

void drawString(gfxGraphics* g, const std::u16string& text, gfxFont* font, rectF layout, gfxFormat* f, gfxBrush* b) {
  // A null format still draws, recorded with flags and trimming 0.
  if (!g || !font || !b) return;
  textCall("drawString", g, text, font, layout, f).colours = b->colours;
}

gfxBitmap* createBitmapFromScan0(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  // Past the limit set by setBitmapLimit, creation fails and the failure is recorded with the
  // asked size.
  if (rec().bitmapLimit && std::size_t(width) * height > rec().bitmapLimit) {
    record("createBitmapFailed", nullptr).args = {float(width), float(height)};
    return nullptr;
  }
  gfxBitmap* bmp =
      make<gfxBitmap>("bitmap", {{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)}});
  record("createBitmap", nullptr).bitmap = bmp;
  return bmp;
}

bool writeBitmapPixels(gfxBitmap* bmp, int width, int height, const std::uint8_t* bgra) {
  // A size other than the bitmap's own is refused; otherwise exactly width × height × 4 bytes are
  // read from `bgra`.
  if (!bmp || width != bmp->px.width || height != bmp->px.height) return false;
  std::copy(bgra, bgra + bmp->px.bgra.size(), bmp->px.bgra.begin());
  return true;
}

void disposeImage(gfxBitmap* bmp) {
  if (!bmp) return;
  // Recorded before the drop, so the call names the handle while it is still alive.
  record("disposeImage", nullptr).bitmap = bmp;
  drop(bmp, "bitmap");
}

void drawImageRectRect(gfxGraphics* g, gfxBitmap* bmp, float dx, float dy, float dw, float dh, float sw, float sh) {
  if (!g || !bmp) return;
  // Drawing a deleted bitmap stops the program here, before its memory could be read.
  if (!rec().objects.count(bmp)) {
    std::fprintf(stderr, "canvas: a bitmap was drawn after it was disposed\n");
    std::abort();
  }
  auto& c = record("drawImage", g);
  c.bitmap = bmp;
  c.args = {dx, dy, dw, dh, sw, sh, float(g->compositingMode)};
  c.box = apply(g->transform, {dx, dy, dw, dh});
}

gfxDib* createDib(int width, int height, std::vector<std::uint8_t>&& bgra) {
  // A buffer longer than width × height × 4 is accepted and moved in as it is.
  if (width <= 0 || height <= 0 || bgra.size() < std::size_t(width) * height * 4) return nullptr;
  if (rec().bitmapLimit && std::size_t(width) * height > rec().bitmapLimit) {
    record("createDibFailed", nullptr).args = {float(width), float(height)};
    return nullptr;
  }
  gfxDib* dib = make<gfxDib>("dib", {{width, height, std::move(bgra)}});
  record("createDib", nullptr).dib = dib;
  return dib;
}

void deleteDib(gfxDib* dib) {
  if (!dib) return;
  record("deleteDib", nullptr).dib = dib;
  drop(dib, "dib");
}

namespace {

rectF boxOf(pixelRect r) { return {float(r.x0), float(r.y0), float(r.x1 - r.x0), float(r.y1 - r.y0)}; }

// GDI's calls land where they are told, cut to their own clip; GDI+'s transform and clip do not
// apply.
recording::call& gdiCall(const char* op, gfxGraphics* g, pixelRect to, pixelRect clip) {
  auto& c = record(op, g);
  c.box = boxOf(intersect(to, clip));
  c.clip = boxOf(clip);
  return c;
}

}  // namespace

void coverOpaque(gfxGraphics* g, gfxDib* dib, pixelRect to, pixelRect clip, argb base) {
  if (!g || to.empty()) return;
  if (dib && !rec().objects.count(dib)) {
    std::fprintf(stderr, "canvas: a dib was drawn after it was deleted\n");
    std::abort();
  }
  auto& c = gdiCall("coverOpaque", g, to, clip);
  c.dib = dib;
  c.colours = {base};
  c.args = {float(to.x0), float(to.y0), float(to.x1 - to.x0), float(to.y1 - to.y0)};
}

// The bytes are copied, so the caller's vector stays as it was.
gfxShade* createShade(int width, int height, const std::vector<std::uint8_t>& bgra) {
  if (width <= 0 || height <= 0 || bgra.size() < std::size_t(width) * height * 4) return nullptr;
  if (rec().bitmapLimit && std::size_t(width) * height > rec().bitmapLimit) {
    record("createShadeFailed", nullptr).args = {float(width), float(height)};
    return nullptr;
  }
  gfxShade* shade = make<gfxShade>("shade", {{width, height, bgra}});
  record("createShade", nullptr).args = {float(width), float(height)};
  return shade;
}

void deleteShade(gfxShade* shade) {
  if (!shade) return;
  record("deleteShade", nullptr);
  drop(shade, "shade");
}

void blendShade(gfxGraphics* g, gfxShade* shade, int x, int y, std::uint8_t alpha, pixelRect clip, pixelRect hole) {
  if (!g || !shade) return;
  if (!rec().objects.count(shade)) {
    std::fprintf(stderr, "canvas: a shadow was drawn after it was deleted\n");
    std::abort();
  }
  // A text's shade is recorded as the drawString it stands for, moved to (x, y) and cut to `clip`.
  // The recorded call replaces the one record made, so the graphics' clip is not kept.
  if (shade->text) {
    auto& c = record("drawString", g);
    recording::call t = *shade->text;
    t.args[0] += float(x);
    t.args[1] += float(y);
    t.box = {t.args[0], t.args[1], t.args[2], t.args[3]};
    t.clip = boxOf(clip);
    // Blended fainter: recorded as the colour it shows in.
    for (argb& col : t.colours) col = (col & 0x00FFFFFFu) | argb(((col >> 24) * alpha + 127) / 255) << 24;
    c = std::move(t);
    return;
  }
  auto& c = gdiCall("blendShade", g, {x, y, x + shade->px.width, y + shade->px.height}, clip);
  c.args = {float(x), float(y), float(shade->px.width), float(shade->px.height), float(alpha)};
  c.hole = boxOf(hole);
}

void blendShadeScaled(gfxGraphics* g, gfxShade* shade, pixelRect to, std::uint8_t alpha, pixelRect clip,
                      pixelRect hole) {
  if (!g || !shade || to.empty()) return;
  if (!rec().objects.count(shade)) {
    std::fprintf(stderr, "canvas: a shadow was drawn after it was deleted\n");
    std::abort();
  }
  // The recorded width and height are those of `to`, not of the shade.
  auto& c = gdiCall("blendShadeScaled", g, to, clip);
  c.args = {float(to.x0), float(to.y0), float(to.x1 - to.x0), float(to.y1 - to.y0), float(alpha)};
  c.hole = boxOf(hole);
}

void blendShadow(gfxGraphics* g, const std::vector<float>& mask, int e, int x, int y, int w, int h, argb q,
                 pixelRect clip) {
  // Nothing is recorded when the box cannot hold two corners of side `e` in either direction, when
  // the colour is transparent, or when the mask is empty.
  if (!g || w < 2 * e || h < 2 * e || e < 0 || (q >> 24) == 0 || mask.empty()) return;
  auto& c = gdiCall("blendShadow", g, {x, y, x + w, y + h}, clip);
  c.colours = {q};
  c.args = {float(x), float(y), float(w), float(h), float(e)};
}

gfxShade* captureShade(gfxGraphics* g, gfxShade* reuse, pixelRect area) {
  if (!g || area.empty()) return nullptr;
  int width = area.x1 - area.x0, height = area.y1 - area.y0;
  // A reuse of the same size is answered again as it is. Otherwise it is deleted and a new shade
  // made, its recorded pixels zero, since nothing is really captured here.
  if (reuse && reuse->px.width == width && reuse->px.height == height) {
    record("captureShade", g).box = boxOf(area);
    return reuse;
  }
  deleteShade(reuse);
  gfxShade* shade = make<gfxShade>("shade", {{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)}});
  record("captureShade", g).box = boxOf(area);
  return shade;
}

void coverFromShade(gfxGraphics* g, gfxShade* shade, int x, int y, pixelRect clip, argb over) {
  if (!g || !shade) return;
  if (!rec().objects.count(shade)) {
    std::fprintf(stderr, "canvas: a capture was drawn after it was deleted\n");
    std::abort();
  }
  // `over` is recorded even when it is 0 (nothing blended).
  auto& c = gdiCall("coverFromShade", g, {x, y, x + shade->px.width, y + shade->px.height}, clip);
  c.args = {float(x), float(y), float(shade->px.width), float(shade->px.height)};
  c.colours = {over};
}

gfxShade* textShade(const std::u16string& text, gfxFont* font, rectF layout, gfxFormat* f, argb c, int width,
                    int height) {
  if (!font || width <= 0 || height <= 0) return nullptr;
  gfxShade* shade = make<gfxShade>("shade", {{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)}});
  // Only the making is recorded; the text shows as drawString when blendShade lays the shade down.
  record("textShade", nullptr).text = utf8(text);
  // Each blend of it is recorded as the text it shows, where it lands.
  recording::call t;
  t.op = "drawString";
  t.text = utf8(text);
  t.colours = {c};
  t.args = {layout.X, layout.Y, layout.W, layout.H};
  t.formatFlags = f ? f->flags : 0;
  t.trimming = f ? f->trimming : 0;
  t.fontPx = font->px;
  t.bold = font->style & 1;
  t.family = font->family;
  shade->text = std::move(t);
  return shade;
}

void blendColour(gfxGraphics* g, argb colour, pixelRect to, pixelRect clip) {
  if (!g || to.empty()) return;
  auto& c = gdiCall("blendColour", g, to, clip);
  c.colours = {colour};
  c.args = {float(to.x0), float(to.y0), float(to.x1 - to.x0), float(to.y1 - to.y0)};
}

void blendRoundRect(gfxGraphics* g, argb colour, float x, float y, float w, float h, float r, pixelRect clip,
                    const roundRect* within) {
  // Nothing is recorded for a transparent colour or a shape fitShape refuses. A rounded clip adds
  // its five numbers after the shape's, and the box is the whole shape, not cut to `clip`.
  if (!g || (colour >> 24) == 0 || !fitShape(x, y, w, h, r)) return;
  auto& c = record("blendRoundRect", g);
  c.colours = {colour};
  c.args = {x, y, w, h, r};
  if (within) c.args.insert(c.args.end(), {within->x, within->y, within->w, within->h, within->r});
  c.box = {x, y, w, h};
  c.clip = boxOf(clip);
}

void blendGradient(gfxGraphics* g, argb c1, argb c2, float x, float y, float w, float h, float r, float x1, float y1,
                   float x2, float y2, pixelRect clip, const roundRect* within) {
  // Skipped when both colours are transparent or the two points coincide, since such a gradient
  // has no direction.
  if (!g || ((c1 | c2) >> 24) == 0 || (x1 == x2 && y1 == y2) || !fitShape(x, y, w, h, r)) return;
  auto& c = record("blendGradient", g);
  c.colours = {c1, c2};
  c.args = {x, y, w, h, r, x1, y1, x2, y2};
  if (within) c.args.insert(c.args.end(), {within->x, within->y, within->w, within->h, within->r});
  c.box = {x, y, w, h};
  c.clip = boxOf(clip);
}

}  // namespace gfx

}  // namespace veltrania
