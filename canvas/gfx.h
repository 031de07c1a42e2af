// What the canvas needs from the drawing backend, one call per GDI+ flat-API function, with
// GDI+'s own numbers for modes and flags. gfx_win.cpp passes them to GDI+; gfx_posix.cpp records
// them for native builds and tests (canvas/recording.h). Every call accepts null handles and then
// does nothing, as GDI+ does: a failed creation leaves its element out of the frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "canvas/canvas.h"

namespace veltrania::gfx {

// Process start-up.
void declarePerMonitorDpiAware();
bool startup();

// Graphics object and its modes.
gfxGraphics* createFromHdc(deviceContext dc);
void deleteGraphics(gfxGraphics* g);
void setSmoothingMode(gfxGraphics* g, int mode);
void setTextRenderingHint(gfxGraphics* g, int hint);
void setPixelOffsetMode(gfxGraphics* g, int mode);
void setInterpolationMode(gfxGraphics* g, int mode);
void setCompositingQuality(gfxGraphics* g, int quality);
void setCompositingMode(gfxGraphics* g, int mode);
std::uint32_t saveGraphics(gfxGraphics* g);
void restoreGraphics(gfxGraphics* g, std::uint32_t state);
void translateWorldTransform(gfxGraphics* g, float dx, float dy, int order);
void scaleWorldTransform(gfxGraphics* g, float sx, float sy, int order);
void resetWorldTransform(gfxGraphics* g);
void setClipPath(gfxGraphics* g, gfxPath* p, int combine);
void setClipRect(gfxGraphics* g, float x, float y, float w, float h, int combine);

// Paths.
gfxPath* createPath(int fillMode);
void deletePath(gfxPath* p);
void resetPath(gfxPath* p);
void startPathFigure(gfxPath* p);
void closePathFigure(gfxPath* p);
void addPathLine(gfxPath* p, float x1, float y1, float x2, float y2);
void addPathArc(gfxPath* p, float x, float y, float w, float h, float start, float sweep);
void addPathEllipse(gfxPath* p, float x, float y, float w, float h);

// Brushes and pens.
gfxBrush* createSolidFill(argb c);
void setSolidFillColor(gfxBrush* b, argb c);
gfxBrush* createLineBrush(float x1, float y1, float x2, float y2, argb c1, argb c2, int wrapMode);
void deleteBrush(gfxBrush* b);
void fillPath(gfxGraphics* g, gfxBrush* b, gfxPath* p);
void fillRectangle(gfxGraphics* g, gfxBrush* b, float x, float y, float w, float h);
gfxPen* createPen(argb c, float width, int unit);
void setPenLineCap(gfxPen* pen, int startCap, int endCap, int dashCap);
void setPenLineJoin(gfxPen* pen, int join);
void setPenColor(gfxPen* pen, argb c);
void setPenWidth(gfxPen* pen, float width);
void drawPath(gfxGraphics* g, gfxPen* pen, gfxPath* p);
void deletePen(gfxPen* pen);

// Text.
gfxFamily* createFontFamilyFromName(const std::u16string& name);
gfxFont* createFont(gfxFamily* family, float emSize, int style, int unit);
void deleteFont(gfxFont* f);
gfxFormat* cloneGenericTypographicFormat();
void deleteStringFormat(gfxFormat* f);
void setStringFormatFlags(gfxFormat* f, int flags);
void setStringFormatTrimming(gfxFormat* f, int trimming);
// The bounding box of the laid-out text, or nothing when the backend refuses the call.
std::optional<rectF> measureString(gfxGraphics* g, const std::u16string& text, gfxFont* font, rectF layout,
                                   gfxFormat* f);
void drawString(gfxGraphics* g, const std::u16string& text, gfxFont* font, rectF layout, gfxFormat* f, gfxBrush* b);

// Bitmaps: 32-bit premultiplied ARGB, pixels held by the backend.
gfxBitmap* createBitmapFromScan0(int width, int height);
// Locks the whole bitmap for writing and copies rows of width × 4 bytes; false when the lock fails.
bool writeBitmapPixels(gfxBitmap* bmp, int width, int height, const std::uint8_t* bgra);
void disposeImage(gfxBitmap* bmp);
void drawImageRectRect(gfxGraphics* g, gfxBitmap* bmp, float dx, float dy, float dw, float dh, float sw, float sh);

// Opaque pixels copied with plain GDI: the backdrop covers the whole back buffer every frame, and
// GDI+ under Wine composites such a bitmap pixel by pixel even at 1:1 in source-copy mode.
// Null when the pixels cannot be kept.
gfxDib* createDib(int width, int height, std::vector<std::uint8_t>&& bgra);
void deleteDib(gfxDib* dib);
// Covers the device rectangle `to` with GDI, outside GDI+'s transform and clip, cut to `clip`: the
// dib's rows at its top left (as many as it has and fit), `base` (its alpha ignored) beside and
// below them and everywhere without a dib.
void coverOpaque(gfxGraphics* g, gfxDib* dib, pixelRect to, pixelRect clip, argb base);

// Premultiplied bitmaps laid down unstretched with GDI's alpha blend, outside GDI+'s transform and
// clip: at device (x, y), faded by alpha / 255, cut to `clip`. Null when it cannot be made.
gfxShade* createShade(int width, int height, const std::vector<std::uint8_t>& bgra);
void deleteShade(gfxShade* shade);
// `hole`, in the bitmap's own pixels, is left out (what is there is transparent or drawn otherwise).
void blendShade(gfxGraphics* g, gfxShade* shade, int x, int y, std::uint8_t alpha, pixelRect clip, pixelRect hole = {});
// The same bitmap stretched over the device rectangle `to` (nearest pixel), for a zooming section.
void blendShadeScaled(gfxGraphics* g, gfxShade* shade, pixelRect to, std::uint8_t alpha, pixelRect clip,
                      pixelRect hole = {});
// A shadow of w × h with its top left at device (x, y) (shadowPart's pixels from `mask`), blended
// only where it is not hidden under its surface and inside `clip`: for shadows too large to keep.
void blendShadow(gfxGraphics* g, const std::vector<float>& mask, int e, int x, int y, int w, int h, argb q,
                 pixelRect clip);
// The device pixels of `area` copied into a bitmap, `reuse` when it has that size (else it is
// deleted and another made); null when they cannot be kept.
gfxShade* captureShade(gfxGraphics* g, gfxShade* reuse, pixelRect area);
// A captured bitmap copied back, opaque, with its top left at device (x, y), cut to `clip`, and
// `over` (straight alpha; none when transparent) blended on it in the same pass.
void coverFromShade(gfxGraphics* g, gfxShade* shade, int x, int y, pixelRect clip, argb over = 0);
// A text drawn once, as drawString would draw it in `layout` (the bitmap's own pixels), into a new
// transparent bitmap of width × height for blendShade. Null when it cannot be made.
gfxShade* textShade(const std::u16string& text, gfxFont* font, rectF layout, gfxFormat* f, argb c, int width,
                    int height);
// One colour (straight alpha) blended over the device rectangle `to`, cut to `clip`, with GDI; an
// opaque one is a plain fill.
void blendColour(gfxGraphics* g, argb c, pixelRect to, pixelRect clip);
// A rounded rectangle at device (x, y), w × h, radius r, filled with c (straight alpha) with GDI,
// anti-aliased by the pixels' coverage (roundRectCoverage), cut to `clip`. Its cost follows the
// pixels drawn, not the shape's size.
// `within`, when given, is a rounded clip: each pixel is covered as far as both cover it.
void blendRoundRect(gfxGraphics* g, argb c, float x, float y, float w, float h, float r, pixelRect clip,
                    const roundRect* within = nullptr);
// Likewise filled with a gradient (gradientCoverage), the points in device pixels.
void blendGradient(gfxGraphics* g, argb c1, argb c2, float x, float y, float w, float h, float r, float x1, float y1,
                   float x2, float y2, pixelRect clip, const roundRect* within = nullptr);

}  // namespace veltrania::gfx
