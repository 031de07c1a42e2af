// The drawing backend on Windows: GDI+'s flat API, one call each. Statuses are dropped on
// purpose: a failed call leaves its element out of the frame and painting goes on.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <array>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "canvas/dib_win.h"
#include "canvas/gfx.h"
#include "canvas/raster.h"

namespace veltrania {

// Rows top to bottom, 4 bytes a pixel, as SetDIBitsToDevice reads them.
struct gfxDib {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
};

HBITMAP topDownDib(HDC dc, int width, int height, void** bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

// A premultiplied top-down DIB section, for GDI's alpha blend.
struct gfxShade {
  HBITMAP bitmap = nullptr;
  int width = 0, height = 0;
  const std::uint8_t* bits = nullptr;  // the bitmap's own pixels, rows of width × 4 bytes
};

}  // namespace veltrania

namespace veltrania::gfx {

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// Our handles are GDI+'s objects under another name.
GpGraphics* gp(gfxGraphics* h) { return reinterpret_cast<GpGraphics*>(h); }
GpPath* gp(gfxPath* h) { return reinterpret_cast<GpPath*>(h); }
GpBrush* gp(gfxBrush* h) { return reinterpret_cast<GpBrush*>(h); }
GpPen* gp(gfxPen* h) { return reinterpret_cast<GpPen*>(h); }
GpStringFormat* gp(gfxFormat* h) { return reinterpret_cast<GpStringFormat*>(h); }
GpFontFamily* gp(gfxFamily* h) { return reinterpret_cast<GpFontFamily*>(h); }
GpFont* gp(gfxFont* h) { return reinterpret_cast<GpFont*>(h); }
GpBitmap* gp(gfxBitmap* h) { return reinterpret_cast<GpBitmap*>(h); }

template <class Ours, class Theirs>
Ours* ours(Theirs* p) {
  return reinterpret_cast<Ours*>(p);
}

const WCHAR* wc(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }

// GDI+ stays started for the life of the process; the token is never handed back.
ULONG_PTR gdiplusToken = 0;

// Whether GDI+ has drawn into a frame's graphics since the program last reached for its pixels:
// until it does, what was found then still holds and GDI+ need not let go of the device context.
struct drawnSince {
  gfxGraphics* g = nullptr;
  bool gdiplusDrew = true;
};
thread_local drawnSince drawn;
void gdiplusDraws(gfxGraphics* g) {
  if (drawn.g == g) drawn.gdiplusDrew = true;
}

}  // namespace

void declarePerMonitorDpiAware() {
  // Looked up rather than linked: the import would need newer SDK headers than the build may
  // have, and the call is only a request (Windows 10 1703 and later).
  using setter = BOOL(WINAPI*)(HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  auto set = reinterpret_cast<setter>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set) set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // per monitor, version 2
}

bool startup() {
  GdiplusStartupInput input;  // version 1, no debug callback, background thread and codecs on
  return GdiplusStartup(&gdiplusToken, &input, nullptr) == Ok;
}

gfxGraphics* createFromHdc(deviceContext dc) {
  GpGraphics* g = nullptr;
  if (GdipCreateFromHDC(static_cast<HDC>(dc), &g) != Ok) return nullptr;
  return ours<gfxGraphics>(g);
}

void deleteGraphics(gfxGraphics* g) {
  if (drawn.g == g) drawn = {};
  if (g) GdipDeleteGraphics(gp(g));
}

void setSmoothingMode(gfxGraphics* g, int mode) { GdipSetSmoothingMode(gp(g), static_cast<SmoothingMode>(mode)); }
void setTextRenderingHint(gfxGraphics* g, int hint) {
  GdipSetTextRenderingHint(gp(g), static_cast<TextRenderingHint>(hint));
}
void setPixelOffsetMode(gfxGraphics* g, int mode) { GdipSetPixelOffsetMode(gp(g), static_cast<PixelOffsetMode>(mode)); }
void setInterpolationMode(gfxGraphics* g, int mode) {
  GdipSetInterpolationMode(gp(g), static_cast<InterpolationMode>(mode));
}
void setCompositingQuality(gfxGraphics* g, int quality) {
  GdipSetCompositingQuality(gp(g), static_cast<CompositingQuality>(quality));
}
void setCompositingMode(gfxGraphics* g, int mode) { GdipSetCompositingMode(gp(g), static_cast<CompositingMode>(mode)); }

std::uint32_t saveGraphics(gfxGraphics* g) {
  GraphicsState state = 0;
  GdipSaveGraphics(gp(g), &state);
  return state;
}

void restoreGraphics(gfxGraphics* g, std::uint32_t state) { GdipRestoreGraphics(gp(g), state); }

void translateWorldTransform(gfxGraphics* g, float dx, float dy, int order) {
  GdipTranslateWorldTransform(gp(g), dx, dy, static_cast<MatrixOrder>(order));
}

void scaleWorldTransform(gfxGraphics* g, float sx, float sy, int order) {
  GdipScaleWorldTransform(gp(g), sx, sy, static_cast<MatrixOrder>(order));
}

void resetWorldTransform(gfxGraphics* g) { GdipResetWorldTransform(gp(g)); }

void setClipPath(gfxGraphics* g, gfxPath* p, int combine) {
  GdipSetClipPath(gp(g), gp(p), static_cast<CombineMode>(combine));
}

void setClipRect(gfxGraphics* g, float x, float y, float w, float h, int combine) {
  GdipSetClipRect(gp(g), x, y, w, h, static_cast<CombineMode>(combine));
}

gfxPath* createPath(int fillMode) {
  GpPath* p = nullptr;
  if (GdipCreatePath(static_cast<FillMode>(fillMode), &p) != Ok) return nullptr;
  return ours<gfxPath>(p);
}

void deletePath(gfxPath* p) {
  if (p) GdipDeletePath(gp(p));
}

void resetPath(gfxPath* p) { GdipResetPath(gp(p)); }
void startPathFigure(gfxPath* p) { GdipStartPathFigure(gp(p)); }
void closePathFigure(gfxPath* p) { GdipClosePathFigure(gp(p)); }
void addPathLine(gfxPath* p, float x1, float y1, float x2, float y2) { GdipAddPathLine(gp(p), x1, y1, x2, y2); }
void addPathArc(gfxPath* p, float x, float y, float w, float h, float start, float sweep) {
  GdipAddPathArc(gp(p), x, y, w, h, start, sweep);
}
void addPathEllipse(gfxPath* p, float x, float y, float w, float h) { GdipAddPathEllipse(gp(p), x, y, w, h); }

gfxBrush* createSolidFill(argb c) {
  GpSolidFill* b = nullptr;
  if (GdipCreateSolidFill(c, &b) != Ok) return nullptr;
  return ours<gfxBrush>(static_cast<GpBrush*>(b));
}

gfxBrush* createLineBrush(float x1, float y1, float x2, float y2, argb c1, argb c2, int wrapMode) {
  PointF p1(x1, y1), p2(x2, y2);
  GpLineGradient* b = nullptr;
  if (GdipCreateLineBrush(&p1, &p2, c1, c2, static_cast<WrapMode>(wrapMode), &b) != Ok) return nullptr;
  return ours<gfxBrush>(static_cast<GpBrush*>(b));
}

void setSolidFillColor(gfxBrush* b, argb c) {
  if (b) GdipSetSolidFillColor(reinterpret_cast<GpSolidFill*>(gp(b)), c);
}

void deleteBrush(gfxBrush* b) {
  if (b) GdipDeleteBrush(gp(b));
}

void fillPath(gfxGraphics* g, gfxBrush* b, gfxPath* p) {
  gdiplusDraws(g);
  GdipFillPath(gp(g), gp(b), gp(p));
}

void fillRectangle(gfxGraphics* g, gfxBrush* b, float x, float y, float w, float h) {
  gdiplusDraws(g);
  GdipFillRectangle(gp(g), gp(b), x, y, w, h);
}

gfxPen* createPen(argb c, float width, int unit) {
  GpPen* pen = nullptr;
  if (GdipCreatePen1(c, width, static_cast<GpUnit>(unit), &pen) != Ok) return nullptr;
  return ours<gfxPen>(pen);
}

void setPenLineCap(gfxPen* pen, int startCap, int endCap, int dashCap) {
  GdipSetPenLineCap197819(gp(pen), static_cast<LineCap>(startCap), static_cast<LineCap>(endCap),
                          static_cast<DashCap>(dashCap));
}

void setPenLineJoin(gfxPen* pen, int join) { GdipSetPenLineJoin(gp(pen), static_cast<LineJoin>(join)); }
void setPenColor(gfxPen* pen, argb c) { GdipSetPenColor(gp(pen), c); }
void setPenWidth(gfxPen* pen, float width) { GdipSetPenWidth(gp(pen), width); }
void drawPath(gfxGraphics* g, gfxPen* pen, gfxPath* p) {
  gdiplusDraws(g);
  GdipDrawPath(gp(g), gp(pen), gp(p));
}

void deletePen(gfxPen* pen) {
  if (pen) GdipDeletePen(gp(pen));
}

gfxFamily* createFontFamilyFromName(const std::u16string& name) {
  GpFontFamily* f = nullptr;
  if (GdipCreateFontFamilyFromName(wc(name), nullptr, &f) != Ok) return nullptr;
  return ours<gfxFamily>(f);
}

gfxFont* createFont(gfxFamily* family, float emSize, int style, int unit) {
  if (!family) return nullptr;
  GpFont* f = nullptr;
  if (GdipCreateFont(gp(family), emSize, style, static_cast<Unit>(unit), &f) != Ok) return nullptr;
  return ours<gfxFont>(f);
}

void deleteFont(gfxFont* f) {
  if (f) GdipDeleteFont(gp(f));
}

gfxFormat* cloneGenericTypographicFormat() {
  GpStringFormat* generic = nullptr;
  GpStringFormat* f = nullptr;
  if (GdipStringFormatGetGenericTypographic(&generic) != Ok) return nullptr;
  if (GdipCloneStringFormat(generic, &f) != Ok) return nullptr;
  return ours<gfxFormat>(f);
}

void deleteStringFormat(gfxFormat* f) {
  if (f) GdipDeleteStringFormat(gp(f));
}

void setStringFormatFlags(gfxFormat* f, int flags) { GdipSetStringFormatFlags(gp(f), flags); }

void setStringFormatTrimming(gfxFormat* f, int trimming) {
  GdipSetStringFormatTrimming(gp(f), static_cast<StringTrimming>(trimming));
}

std::optional<rectF> measureString(gfxGraphics* g, const std::u16string& text, gfxFont* font, rectF layout,
                                   gfxFormat* f) {
  if (!g || !font) return std::nullopt;
  RectF in(layout.X, layout.Y, layout.W, layout.H), out;
  if (GdipMeasureString(gp(g), wc(text), static_cast<INT>(text.size()), gp(font), &in, gp(f), &out, nullptr, nullptr) !=
      Ok) {
    return std::nullopt;
  }
  return rectF{out.X, out.Y, out.Width, out.Height};
}

void drawString(gfxGraphics* g, const std::u16string& text, gfxFont* font, rectF layout, gfxFormat* f, gfxBrush* b) {
  if (!font) return;
  gdiplusDraws(g);
  RectF box(layout.X, layout.Y, layout.W, layout.H);
  GdipDrawString(gp(g), wc(text), static_cast<INT>(text.size()), gp(font), &box, gp(f), gp(b));
}

gfxBitmap* createBitmapFromScan0(int width, int height) {
  GpBitmap* bmp = nullptr;
  if (GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppPARGB, nullptr, &bmp) != Ok) return nullptr;
  return ours<gfxBitmap>(bmp);
}

bool writeBitmapPixels(gfxBitmap* bmp, int width, int height, const std::uint8_t* bgra) {
  Rect all(0, 0, width, height);
  BitmapData data{};
  if (GdipBitmapLockBits(gp(bmp), &all, ImageLockModeWrite, PixelFormat32bppPARGB, &data) != Ok) return false;
  auto* rows = static_cast<std::uint8_t*>(data.Scan0);
  for (int y = 0; y < height; ++y) {
    std::memcpy(rows + std::ptrdiff_t(y) * data.Stride, bgra + std::size_t(y) * width * 4, std::size_t(width) * 4);
  }
  GdipBitmapUnlockBits(gp(bmp), &data);
  return true;
}

void disposeImage(gfxBitmap* bmp) {
  if (bmp) GdipDisposeImage(gp(bmp));
}

void drawImageRectRect(gfxGraphics* g, gfxBitmap* bmp, float dx, float dy, float dw, float dh, float sw, float sh) {
  gdiplusDraws(g);
  GdipDrawImageRectRect(gp(g), gp(bmp), dx, dy, dw, dh, 0, 0, sw, sh, UnitPixel, nullptr, nullptr, nullptr);
}

gfxDib* createDib(int width, int height, std::vector<std::uint8_t>&& bgra) {
  if (width <= 0 || height <= 0 || bgra.size() < std::size_t(width) * height * 4) return nullptr;
  return new (std::nothrow) gfxDib{width, height, std::move(bgra)};
}

void deleteDib(gfxDib* dib) { delete dib; }

namespace {

// The pixels a device context draws into, where they are a top-down 32-bit DIB section in plain
// device units: the program blends into them itself, several times faster under Wine than GDI's
// blend, pixel for pixel the same sums. `clip` is what may be changed (the device context's clip
// and the caller's, within the bitmap).
struct target {
  std::uint8_t* bits = nullptr;
  std::size_t stride = 0;
  pixelRect clip;
};

std::optional<target> pixelsOf(HDC dc) {
  HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
  DIBSECTION ds{};
  if (!bitmap || GetObjectW(bitmap, sizeof ds, &ds) != int(sizeof ds)) return std::nullopt;
  if (ds.dsBm.bmBitsPixel != 32 || !ds.dsBm.bmBits || ds.dsBmih.biCompression != BI_RGB || ds.dsBm.bmHeight <= 0) {
    return std::nullopt;
  }
  // What does not change while the same bitmap is drawn into through the same device context is
  // asked once. The section's header gives its height as positive whichever way its rows run:
  // whether row 0 comes first in memory is asked of GDI itself, by a pixel set and put back.
  struct known {
    HDC dc;
    HGDIOBJ bitmap;
    void* bits;
    LONG width, height;
    bool usable;
  };
  thread_local known last{};
  if (last.dc != dc || last.bitmap != bitmap || last.bits != ds.dsBm.bmBits || last.width != ds.dsBm.bmWidth ||
      last.height != ds.dsBm.bmHeight) {
    auto* first = static_cast<std::uint8_t*>(ds.dsBm.bmBits);
    std::uint8_t was[4];
    int saved = SaveDC(dc);
    SelectClipRgn(dc, nullptr);  // the pixel may lie outside the clip of the moment
    GdiFlush();
    std::memcpy(was, first, 4);
    COLORREF before = GetPixel(dc, 0, 0);
    COLORREF mark = RGB(was[2] ^ 0x5A, was[1] ^ 0xA5, was[0] ^ 0x3C);
    bool asked = before != CLR_INVALID && SetPixelV(dc, 0, 0, mark);
    bool topDown = false;
    if (asked) {
      GdiFlush();
      topDown = first[0] == (was[0] ^ 0x3C) && first[1] == (was[1] ^ 0xA5) && first[2] == (was[2] ^ 0x5A);
      SetPixelV(dc, 0, 0, before);
      GdiFlush();
      std::memcpy(first, was, 4);
    }
    RestoreDC(dc, saved);
    if (!asked) return std::nullopt;
    POINT viewport{}, window{};
    GetViewportOrgEx(dc, &viewport);
    GetWindowOrgEx(dc, &window);
    bool plain = !viewport.x && !viewport.y && !window.x && !window.y && GetMapMode(dc) == MM_TEXT &&
                 GetGraphicsMode(dc) == GM_COMPATIBLE;
    last = {dc, bitmap, ds.dsBm.bmBits, ds.dsBm.bmWidth, ds.dsBm.bmHeight, topDown && plain};
  }
  if (!last.usable) return std::nullopt;
  RECT box{};
  // A clip of many rectangles would need GDI: only a simple one is honoured by its bounds.
  int kind = GetClipBox(dc, &box);
  if (kind == ERROR || kind == COMPLEXREGION) return std::nullopt;
  pixelRect clip = kind == NULLREGION ? pixelRect{} : pixelRect{box.left, box.top, box.right, box.bottom};
  GdiFlush();  // whatever GDI still holds is in the pixels before they are written
  return target{static_cast<std::uint8_t*>(ds.dsBm.bmBits), std::size_t(ds.dsBm.bmWidthBytes),
                intersect(clip, {0, 0, ds.dsBm.bmWidth, ds.dsBm.bmHeight})};
}

// The frame's device context for plain GDI while GDI+ lets go of it, cut to `clip`: its own
// pixels where they can be reached, else the device context cut by GDI, which its destructor
// puts back. GDI+ is asked for the device context only when one of them is needed.
class gdiScope {
 public:
  gdiScope(gfxGraphics* g, pixelRect clip) : g_(clip.empty() ? nullptr : g), clip_(clip) {}
  ~gdiScope() {
    if (!dc_) return;
    if (cut_) RestoreDC(dc_, saved_);
    GdipReleaseDC(gp(g_), dc_);
  }
  gdiScope(const gdiScope&) = delete;
  gdiScope& operator=(const gdiScope&) = delete;
  explicit operator bool() const { return g_ != nullptr; }
  HDC dc() {
    if (!acquire()) return nullptr;
    if (!cut_) {
      saved_ = SaveDC(dc_);
      IntersectClipRect(dc_, clip_.x0, clip_.y0, clip_.x1, clip_.y1);
      cut_ = true;
    }
    return dc_;
  }
  // Asked once a scope; none once GDI has been given the device context. What an earlier scope of
  // the same graphics found serves while GDI+ has not drawn since.
  const std::optional<target>& pixels() {
    if (asked_ || cut_ || !g_) {
      asked_ = true;
      return pixels_;
    }
    asked_ = true;
    if (drawn.g != g_ || drawn.gdiplusDrew) {
      if (!acquire()) return pixels_;
      found_ = pixelsOf(dc_);
      drawn = {g_, false};
    }
    GdiFlush();  // what GDI drew meanwhile is in the pixels before they are written
    pixels_ = found_;
    if (pixels_) pixels_->clip = intersect(pixels_->clip, clip_);
    return pixels_;
  }

 private:
  bool acquire() {
    if (!dc_ && g_ && !failed_ && GdipGetDC(gp(g_), &dc_) != Ok) {
      dc_ = nullptr;
      failed_ = true;
    }
    return dc_ != nullptr;
  }
  gfxGraphics* g_;
  pixelRect clip_;
  HDC dc_ = nullptr;
  int saved_ = 0;
  bool cut_ = false;
  bool asked_ = false;
  bool failed_ = false;
  std::optional<target> pixels_;
  // Of the frame's graphics, as the last scope that asked found them.
  static thread_local std::optional<target> found_;
};
thread_local std::optional<target> gdiScope::found_;

// Each of the four bytes of v times k / 255, rounded to the nearest.
inline std::uint32_t scaleBytes(std::uint32_t v, std::uint32_t k) {
  std::uint32_t rb = (v & 0x00FF00FFu) * k + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  std::uint32_t ag = ((v >> 8) & 0x00FF00FFu) * k + 0x00800080u;
  ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
  return rb | ag;
}

// to[i] = over + from[i] with each byte scaled by keep / 255, as scaleBytes rounds it: four
// pixels at a time (SSE2, which every x64 processor has), the rest one by one.
void coverRow(std::uint32_t* to, const std::uint32_t* from, int n, std::uint32_t over, std::uint32_t keep) {
  const __m128i k = _mm_set1_epi16(short(keep)), half = _mm_set1_epi16(128), zero = _mm_setzero_si128();
  const __m128i add = _mm_set1_epi32(int(over));
  auto scale = [&](__m128i w) {  // eight bytes widened to 16 bits: (b × k + 128 + its high byte) >> 8
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(w, k), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    __m128i scaled = _mm_packus_epi16(scale(_mm_unpacklo_epi8(v, zero)), scale(_mm_unpackhi_epi8(v, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_add_epi8(scaled, add));
  }
  for (; i < n; ++i) to[i] = over + scaleBytes(from[i], keep);
}

// n premultiplied pixels over n others, the source's strength scaled by alpha / 255.
void blendRow(std::uint8_t* to, const std::uint8_t* from, int n, std::uint32_t alpha) {
  for (int i = 0; i < n; ++i, to += 4, from += 4) {
    std::uint32_t src;
    std::memcpy(&src, from, 4);
    if (alpha != 255) src = scaleBytes(src, alpha);
    std::uint32_t a = src >> 24;
    if (a == 0) continue;
    if (a != 255) {
      std::uint32_t dst;
      std::memcpy(&dst, to, 4);
      src += scaleBytes(dst, 255 - a);
    }
    std::memcpy(to, &src, 4);
  }
}

// One memory DC holds each source bitmap in turn; it lives as long as the process.
HDC sourceDC() {
  static HDC dc = CreateCompatibleDC(nullptr);
  return dc;
}

void blend(HDC to, pixelRect at, HBITMAP from, int fromW, int fromH, std::uint8_t alpha) {
  HDC src = sourceDC();
  if (!src) return;
  HGDIOBJ was = SelectObject(src, from);
  BLENDFUNCTION how{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
  GdiAlphaBlend(to, at.x0, at.y0, at.x1 - at.x0, at.y1 - at.y0, src, 0, 0, fromW, fromH, how);
  SelectObject(src, was);
}

}  // namespace

void coverOpaque(gfxGraphics* g, gfxDib* dib, pixelRect to, pixelRect clip, argb base) {
  if (to.empty()) return;
  gdiScope scope(g, intersect(to, clip));
  HDC dc = scope.dc();
  if (!dc) return;
  int width = to.x1 - to.x0, height = to.y1 - to.y0;
  int w = 0, rows = 0;
  if (dib) {
    w = std::min(width, dib->width);
    rows = std::min(height, dib->height);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = dib->width;
    info.bmiHeader.biHeight = -rows;  // top-down, only the rows that fit
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Source and destination of one size: a plain copy, which GDI does row by row with memcpy.
    if (!StretchDIBits(dc, to.x0, to.y0, w, rows, 0, 0, w, rows, dib->bgra.data(), &info, DIB_RGB_COLORS, SRCCOPY)) {
      w = rows = 0;
    }
  }
  // An opaque text box of no text: a fill with the background colour that makes no GDI object.
  COLORREF was = SetBkColor(dc, RGB((base >> 16) & 0xFF, (base >> 8) & 0xFF, base & 0xFF));
  RECT right{to.x0 + w, to.y0, to.x1, to.y0 + rows}, below{to.x0, to.y0 + rows, to.x1, to.y1};
  for (const RECT& r : {right, below}) {
    if (r.right > r.left && r.bottom > r.top) ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  }
  SetBkColor(dc, was);
}

gfxShade* createShade(int width, int height, const std::vector<std::uint8_t>& bgra) {
  if (width <= 0 || height <= 0 || bgra.size() < std::size_t(width) * height * 4) return nullptr;
  void* bits = nullptr;
  HBITMAP bmp = topDownDib(nullptr, width, height, &bits);
  if (!bmp || !bits) {
    if (bmp) DeleteObject(bmp);
    return nullptr;
  }
  std::memcpy(bits, bgra.data(), std::size_t(width) * height * 4);
  auto* shade = new (std::nothrow) gfxShade{bmp, width, height, static_cast<const std::uint8_t*>(bits)};
  if (!shade) DeleteObject(bmp);
  return shade;
}

void deleteShade(gfxShade* shade) {
  if (!shade) return;
  DeleteObject(shade->bitmap);
  delete shade;
}

void blendShade(gfxGraphics* g, gfxShade* shade, int x, int y, std::uint8_t alpha, pixelRect clip, pixelRect hole) {
  if (!shade || alpha == 0) return;
  pixelRect all{0, 0, shade->width, shade->height};
  hole = intersect(hole, all);
  // Around the hole: the rows above and below it whole, then what is beside it; only the parts
  // inside the clip are blended, and with none (a frame cut to a small rectangle in the middle of
  // a card) the device context is not even asked for.
  const pixelRect parts[4] = {{0, 0, all.x1, hole.empty() ? all.y1 : hole.y0},
                              {0, hole.y1, all.x1, hole.empty() ? hole.y1 : all.y1},
                              {0, hole.y0, hole.x0, hole.y1},
                              {hole.x1, hole.y0, all.x1, hole.y1}};
  pixelRect on[4];
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    const pixelRect& p = parts[i];
    on[i] = intersect({x + p.x0, y + p.y0, x + p.x1, y + p.y1}, clip);
    any = any || !on[i].empty();
  }
  if (!any) return;
  gdiScope scope(g, intersect({x, y, x + all.x1, y + all.y1}, clip));
  if (!scope) return;
  if (const std::optional<target>& t = shade->bits ? scope.pixels() : std::nullopt; t) {
    for (pixelRect r : on) {
      r = intersect(r, t->clip);
      for (int row = r.y0; row < r.y1; ++row) {
        blendRow(t->bits + std::size_t(row) * t->stride + std::size_t(r.x0) * 4,
                 shade->bits + (std::size_t(row - y) * std::size_t(shade->width) + std::size_t(r.x0 - x)) * 4,
                 r.x1 - r.x0, alpha);
      }
    }
    return;
  }
  HDC dc = scope.dc();
  HDC src = sourceDC();
  if (!dc || !src) return;
  HGDIOBJ was = SelectObject(src, shade->bitmap);
  BLENDFUNCTION how{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
  for (const pixelRect& r : on) {
    if (r.empty()) continue;
    GdiAlphaBlend(dc, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, src, r.x0 - x, r.y0 - y, r.x1 - r.x0, r.y1 - r.y0, how);
  }
  SelectObject(src, was);
}

void blendShadeScaled(gfxGraphics* g, gfxShade* shade, pixelRect to, std::uint8_t alpha, pixelRect clip,
                      pixelRect hole) {
  if (!shade || alpha == 0 || to.empty()) return;
  int w = to.x1 - to.x0, h = to.y1 - to.y0;
  gdiScope scope(g, intersect(to, clip));
  if (!scope) return;
  std::optional<target> t = shade->bits ? scope.pixels() : std::nullopt;
  if (!t) {
    HDC dc = scope.dc();
    HDC src = sourceDC();
    if (!dc || !src) return;
    HGDIOBJ was = SelectObject(src, shade->bitmap);
    BLENDFUNCTION how{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
    GdiAlphaBlend(dc, to.x0, to.y0, w, h, src, 0, 0, shade->width, shade->height, how);
    SelectObject(src, was);
    return;
  }
  // Each device pixel takes the bitmap's pixel under its centre; the hole's rows skip its columns.
  auto source = [](int i, int from, int to) { return int((std::int64_t(2 * i + 1) * from) / (2 * std::int64_t(to))); };
  pixelRect r = intersect(intersect(to, clip), t->clip);
  thread_local std::vector<std::uint8_t> row;
  row.resize(std::size_t(std::max(r.x1 - r.x0, 0)) * 4);
  for (int y = r.y0; y < r.y1; ++y) {
    int sy = source(y - to.y0, shade->height, h);
    const std::uint8_t* line = shade->bits + std::size_t(sy) * std::size_t(shade->width) * 4;
    bool inHole = sy >= hole.y0 && sy < hole.y1;
    for (int x = r.x0; x < r.x1; ++x) {
      int sx = source(x - to.x0, shade->width, w);
      std::uint8_t* out = row.data() + std::size_t(x - r.x0) * 4;
      if (inHole && sx >= hole.x0 && sx < hole.x1) {
        std::memset(out, 0, 4);
      } else {
        std::memcpy(out, line + std::size_t(sx) * 4, 4);
      }
    }
    blendRow(t->bits + std::size_t(y) * t->stride + std::size_t(r.x0) * 4, row.data(), r.x1 - r.x0, alpha);
  }
}

gfxShade* captureShade(gfxGraphics* g, gfxShade* reuse, pixelRect area) {
  if (area.empty()) return nullptr;
  int width = area.x1 - area.x0, height = area.y1 - area.y0;
  gfxShade* shade = reuse;
  if (!shade || shade->width != width || shade->height != height) {
    deleteShade(reuse);
    void* bits = nullptr;
    HBITMAP bmp = topDownDib(nullptr, width, height, &bits);
    if (!bmp || !bits) {
      if (bmp) DeleteObject(bmp);
      return nullptr;
    }
    shade = new (std::nothrow) gfxShade{bmp, width, height, static_cast<const std::uint8_t*>(bits)};
    if (!shade) {
      DeleteObject(bmp);
      return nullptr;
    }
  }
  gdiScope scope(g, area);
  HDC dc = scope.dc();
  HDC src = sourceDC();
  if (!dc || !src) {
    deleteShade(shade);
    return nullptr;
  }
  HGDIOBJ was = SelectObject(src, shade->bitmap);
  BOOL copied = BitBlt(src, 0, 0, width, height, dc, area.x0, area.y0, SRCCOPY);
  SelectObject(src, was);
  GdiFlush();
  if (!copied) {
    deleteShade(shade);
    return nullptr;
  }
  return shade;
}

gfxShade* textShade(const std::u16string& text, gfxFont* font, rectF layout, gfxFormat* f, argb c, int width,
                    int height) {
  if (!font || width <= 0 || height <= 0) return nullptr;
  void* bits = nullptr;
  HBITMAP bmp = topDownDib(nullptr, width, height, &bits);  // all transparent
  if (!bmp || !bits) {
    if (bmp) DeleteObject(bmp);
    return nullptr;
  }
  // GDI+ draws into the same pixels, as the frame's graphics draws: the same modes.
  GpBitmap* over = nullptr;
  if (GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits), &over) ==
      Ok) {
    GpGraphics* tg = nullptr;
    if (GdipGetImageGraphicsContext(over, &tg) == Ok) {
      GdipSetSmoothingMode(tg, SmoothingModeAntiAlias);
      GdipSetTextRenderingHint(tg, TextRenderingHintAntiAliasGridFit);
      GdipSetPixelOffsetMode(tg, PixelOffsetModeHalf);
      GdipSetCompositingQuality(tg, CompositingQualityHighSpeed);
      GpSolidFill* brush = nullptr;
      if (GdipCreateSolidFill(c, &brush) == Ok) {
        RectF box(layout.X, layout.Y, layout.W, layout.H);
        GdipDrawString(tg, wc(text), static_cast<INT>(text.size()), gp(font), &box, gp(f), brush);
        GdipDeleteBrush(brush);
      }
      GdipDeleteGraphics(tg);
    }
    GdipDisposeImage(over);
  }
  GdiFlush();
  auto* shade = new (std::nothrow) gfxShade{bmp, width, height, static_cast<const std::uint8_t*>(bits)};
  if (!shade) DeleteObject(bmp);
  return shade;
}

namespace {

// `to` in one colour (straight alpha): an opaque one as a plain fill, else one premultiplied
// pixel of it stretched over the rectangle.
void fillColour(gdiScope& scope, argb c, pixelRect to) {
  std::uint8_t a = std::uint8_t(c >> 24);
  if (a == 0 || to.empty()) return;
  auto pre = [a](argb v, int shift) { return std::uint32_t(((v >> shift) & 0xFF) * a + 127) / 255; };
  if (const std::optional<target>& t = scope.pixels()) {
    std::uint32_t px = std::uint32_t(a) << 24 | pre(c, 16) << 16 | pre(c, 8) << 8 | pre(c, 0);
    std::uint32_t keep = 255 - a;
    pixelRect r = intersect(to, t->clip);
    for (int row = r.y0; row < r.y1; ++row) {
      auto* d = reinterpret_cast<std::uint32_t*>(t->bits + std::size_t(row) * t->stride) + r.x0;
      if (a == 0xFF) {
        std::fill_n(d, r.x1 - r.x0, px);
        continue;
      }
      coverRow(d, d, r.x1 - r.x0, px, keep);
    }
    return;
  }
  HDC dc = scope.dc();
  if (!dc) return;
  if (a == 0xFF) {
    COLORREF was = SetBkColor(dc, RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
    RECT r{to.x0, to.y0, to.x1, to.y1};
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    SetBkColor(dc, was);
    return;
  }
  static HBITMAP pixel = nullptr;
  static std::uint32_t* bits = nullptr;
  if (!pixel) pixel = topDownDib(nullptr, 1, 1, reinterpret_cast<void**>(&bits));
  if (!pixel || !bits) return;
  GdiFlush();
  *bits = std::uint32_t(a) << 24 | pre(c, 16) << 16 | pre(c, 8) << 8 | pre(c, 0);
  blend(dc, to, pixel, 1, 1, 255);
}

// Pixels made for one blend and dropped after it: a bitmap of fixed size, written in tiles.
constexpr int scratchW = 1024, scratchH = 256;
constexpr std::size_t smallShape = 96 * 96;
struct scratchDib {
  HBITMAP bitmap = nullptr;
  std::uint8_t* bits = nullptr;
};
const scratchDib& scratch() {
  static scratchDib s = [] {
    scratchDib made;
    void* bits = nullptr;
    made.bitmap = topDownDib(nullptr, scratchW, scratchH, &bits);
    made.bits = static_cast<std::uint8_t*>(bits);
    return made;
  }();
  return s;
}

// The pixels `make` writes for each piece cut to `clip`, blended onto dc in tiles of the scratch
// bitmap.
template <std::size_t n, class maker>
void blendPixels(gdiScope& scope, const std::array<pixelRect, n>& pieces, pixelRect clip, const maker& make) {
  const scratchDib& s = scratch();
  HDC src = sourceDC();
  if (!s.bitmap || !s.bits || !src) return;
  if (const std::optional<target>& t = scope.pixels()) {
    clip = intersect(clip, t->clip);
    for (const pixelRect& p : pieces) {
      pixelRect piece = intersect(p, clip);
      for (int ty = piece.y0; ty < piece.y1; ty += scratchH) {
        for (int tx = piece.x0; tx < piece.x1; tx += scratchW) {
          pixelRect tile{tx, ty, std::min(tx + scratchW, piece.x1), std::min(ty + scratchH, piece.y1)};
          make(s.bits, std::size_t(scratchW) * 4, tile);
          for (int row = tile.y0; row < tile.y1; ++row) {
            blendRow(t->bits + std::size_t(row) * t->stride + std::size_t(tile.x0) * 4,
                     s.bits + std::size_t(row - tile.y0) * scratchW * 4, tile.x1 - tile.x0, 255);
          }
        }
      }
    }
    return;
  }
  // Only what the device context can show is made: a caller without bounds of its own may pass
  // a shape taller than any window.
  HDC dc = scope.dc();
  RECT shown{};
  if (!dc || GetClipBox(dc, &shown) == ERROR) return;
  clip = intersect(clip, {shown.left, shown.top, shown.right, shown.bottom});
  HGDIOBJ was = SelectObject(src, s.bitmap);
  BLENDFUNCTION how{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  for (const pixelRect& p : pieces) {
    pixelRect piece = intersect(p, clip);
    for (int ty = piece.y0; ty < piece.y1; ty += scratchH) {
      for (int tx = piece.x0; tx < piece.x1; tx += scratchW) {
        pixelRect tile{tx, ty, std::min(tx + scratchW, piece.x1), std::min(ty + scratchH, piece.y1)};
        int tw = tile.x1 - tile.x0, th = tile.y1 - tile.y0;
        GdiFlush();  // the last blend has read the pixels about to be written
        make(s.bits, std::size_t(scratchW) * 4, tile);
        GdiAlphaBlend(dc, tile.x0, tile.y0, tw, th, src, 0, 0, tw, th, how);
      }
    }
  }
  SelectObject(src, was);
}

}  // namespace

void blendColour(gfxGraphics* g, argb c, pixelRect to, pixelRect clip) {
  if ((c >> 24) == 0) return;
  gdiScope scope(g, intersect(to, clip));
  if (scope) fillColour(scope, c, to);
}

void blendRoundRect(gfxGraphics* g, argb c, float x, float y, float w, float h, float r, pixelRect clip,
                    const roundRect* within) {
  if ((c >> 24) == 0) return;
  roundRectParts parts = roundRectSplit(x, y, w, h, r);
  const pixelRect& box = parts.box;
  gdiScope scope(g, intersect(box, clip));
  if (!scope) return;
  if (within && roundRectCovers(intersect(box, clip), within->x, within->y, within->w, within->h, within->r)) {
    within = nullptr;  // the clip's curves are elsewhere
  }
  auto make = [&](std::uint8_t* out, std::size_t stride, pixelRect tile) {
    roundRectCoverage(out, stride, tile, x, y, w, h, r, c, within);
  };
  // Straight into the pixels, row by row: the span a row covers whole takes the colour, only the
  // pixels at its ends have their coverage worked out.
  if (const std::optional<target>& t = within ? std::nullopt : scope.pixels(); t) {
    pixelRect area = intersect(intersect(box, clip), t->clip);
    std::uint8_t a = std::uint8_t(c >> 24);
    auto pre = [a](argb v, int shift) { return std::uint32_t(((v >> shift) & 0xFF) * a + 127) / 255; };
    std::uint32_t solid = std::uint32_t(a) << 24 | pre(c, 16) << 16 | pre(c, 8) << 8 | pre(c, 0), keep = 255u - a;
    std::uint8_t edge[4 * 64];
    for (int row = area.y0; row < area.y1; ++row) {
      std::uint8_t* line = t->bits + std::size_t(row) * t->stride;
      rowSpan span = roundRectRow(row, area.x0, area.x1, x, y, w, h, r);
      auto ends = [&](int from, int to) {
        for (int j = from; j < to; j += 64) {
          int n = std::min(64, to - j);
          roundRectCoverage(edge, sizeof edge, {j, row, j + n, row + 1}, x, y, w, h, r, c);
          blendRow(line + std::size_t(j) * 4, edge, n, 255);
        }
      };
      ends(span.from, span.solidFrom);
      auto* d = reinterpret_cast<std::uint32_t*>(line) + span.solidFrom;
      if (a == 0xFF) {
        std::fill_n(d, span.solidTo - span.solidFrom, solid);
      } else {
        coverRow(d, d, span.solidTo - span.solidFrom, solid, keep);
      }
      ends(span.solidTo, span.to);
    }
    return;
  }
  // A small shape is made whole in one piece: each GDI call costs more than its pixels. Under a
  // rounded clip no part is sure to be solid.
  if (within || std::size_t(box.x1 - box.x0) * std::size_t(box.y1 - box.y0) <= smallShape) {
    blendPixels(scope, std::array{box}, clip, make);
    return;
  }
  for (const pixelRect& p : parts.solid) fillColour(scope, c, intersect(p, clip));
  blendPixels(scope, parts.edge, clip, make);
}

void blendGradient(gfxGraphics* g, argb c1, argb c2, float x, float y, float w, float h, float r, float x1, float y1,
                   float x2, float y2, pixelRect clip, const roundRect* within) {
  if (!(w > 0) || !(h > 0) || (x1 == x2 && y1 == y2) || ((c1 | c2) >> 24) == 0 || !std::isfinite(x1) ||
      !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) {
    return;
  }
  roundRectParts parts = roundRectSplit(x, y, w, h, r);
  const pixelRect& box = parts.box;
  gdiScope scope(g, intersect(box, clip));
  if (!scope) return;
  // The solid parts need no coverage of their own worked out, only the colour (and the clip's).
  blendPixels(scope, parts.solid, clip, [&](std::uint8_t* out, std::size_t stride, pixelRect tile) {
    gradientCoverage(out, stride, tile, x, y, w, h, r, c1, c2, x1, y1, x2, y2, true, within);
  });
  blendPixels(scope, parts.edge, clip, [&](std::uint8_t* out, std::size_t stride, pixelRect tile) {
    gradientCoverage(out, stride, tile, x, y, w, h, r, c1, c2, x1, y1, x2, y2, false, within);
  });
}

void blendShadow(gfxGraphics* g, const std::vector<float>& mask, int e, int x, int y, int w, int h, argb q,
                 pixelRect clip) {
  if (w < 2 * e || h < 2 * e || e < 0 || (q >> 24) == 0) return;
  pixelRect box{x, y, x + w, y + h};
  // The ring around the transparent centre: above, below, left, right.
  const std::array<pixelRect, 4> ring{pixelRect{x, y, x + w, y + e}, pixelRect{x, y + h - e, x + w, y + h},
                                      pixelRect{x, y + e, x + e, y + h - e},
                                      pixelRect{x + w - e, y + e, x + w, y + h - e}};
  gdiScope scope(g, intersect(box, clip));
  if (!scope) return;
  blendPixels(scope, ring, clip, [&](std::uint8_t* out, std::size_t stride, pixelRect tile) {
    shadowPart(out, stride, {tile.x0 - x, tile.y0 - y, tile.x1 - x, tile.y1 - y}, mask, e, w, h, q);
  });
}

void coverFromShade(gfxGraphics* g, gfxShade* shade, int x, int y, pixelRect clip, argb over) {
  if (!shade) return;
  gdiScope scope(g, intersect({x, y, x + shade->width, y + shade->height}, clip));
  if (!scope) return;
  pixelRect r = intersect({x, y, x + shade->width, y + shade->height}, clip);
  std::uint32_t a = over >> 24;
  if (const std::optional<target>& t = shade->bits ? scope.pixels() : std::nullopt; t) {
    r = intersect(r, t->clip);
    auto pre = [a](argb v, int shift) { return std::uint32_t(((v >> shift) & 0xFF) * a + 127) / 255; };
    std::uint32_t px = a << 24 | pre(over, 16) << 16 | pre(over, 8) << 8 | pre(over, 0), keep = 255 - a;
    for (int row = r.y0; row < r.y1; ++row) {
      auto* d = reinterpret_cast<std::uint32_t*>(t->bits + std::size_t(row) * t->stride) + r.x0;
      const auto* from = reinterpret_cast<const std::uint32_t*>(shade->bits) +
                         std::size_t(row - y) * std::size_t(shade->width) + std::size_t(r.x0 - x);
      if (a == 0) {
        std::memcpy(d, from, std::size_t(r.x1 - r.x0) * 4);
        continue;
      }
      coverRow(d, from, r.x1 - r.x0, px, keep);
    }
    return;
  }
  HDC dc = scope.dc();
  HDC src = sourceDC();
  if (!dc || !src) return;
  HGDIOBJ was = SelectObject(src, shade->bitmap);
  BitBlt(dc, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, src, r.x0 - x, r.y0 - y, SRCCOPY);
  SelectObject(src, was);
  if (a) fillColour(scope, over, r);
}

}  // namespace veltrania::gfx
