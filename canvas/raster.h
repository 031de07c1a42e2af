// The plain arithmetic behind shadows, bitmaps and the backdrop: no drawing backend, so it is the
// same on every platform and can be pinned by tests number for number.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "canvas/canvas.h"

namespace veltrania {

// The shadow's colour with its alpha faded and cut to 16 levels (0, 16, …, 240), so that an
// animated shadow reuses a few tile sets instead of making one per frame.
argb shadowColour(argb c, float fade);
// Blur rounded to the nearest multiple of 4 (halves upward), at least 4.
int shadowBlur(float blur);
// The corner radius in whole pixels, at most half the shorter side and never negative.
int shadowRadius(float r, float w, float h);

struct cellRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const cellRect&) const = default;
};

// Where a shadow's nine cells go: the rectangle grown by 2B on every side and moved down by dy,
// rounded to whole pixels, cut into corners of side `edge`, edges and the centre.
struct shadowGrid {
  cellRect box;
  std::array<cellRect, 9> cells;  // row × 3 + column
};
shadowGrid shadowCells(float x, float y, float w, float h, float dy, int blur, int edge);

// The mask before blurring: an anti-aliased square of 2 × rad + 1 pixels with corners rounded by
// rad, centred in a field of side 2 × (rad + 2 × blur) + 1.
std::vector<float> maskField(maskKey key);
// Normalised Gaussian weights, radius ceil(3 × sigma).
std::vector<float> gaussKernel(float sigma);
// Premultiplied BGRA bytes of one tile: the mask's cell at (x0, y0), w × h, coloured with q.
std::vector<std::uint8_t> tilePixels(const std::vector<float>& mask, int n, int x0, int y0, int w, int h, argb q);
// Premultiplied BGRA bytes of a whole shadow of w × h pixels coloured with q: the mask's corners
// (side e = rad + 2 × blur) in the corners, its middle row and column repeated along the edges,
// as the nine tiles would be stretched, and a transparent centre where the surface covers it.
std::vector<std::uint8_t> wholeShadowPixels(const std::vector<float>& mask, int e, int w, int h, argb q);
// The same pixels for `part` of that shadow only (its own coordinates, within w × h), rows
// `stride` bytes apart: a shadow too large for one bitmap is made where it shows.
void shadowPart(std::uint8_t* out, std::size_t stride, pixelRect part, const std::vector<float>& mask, int e, int w,
                int h, argb q);
// A rounded rectangle as the functions below take it: false when it has no area or a number is
// not finite; otherwise its edges cut to ±2²² pixels (far beyond any window, so a huge shape keeps
// the pixels it shows) and its radius to 0 … half the shorter side.
bool fitShape(float& x, float& y, float& w, float& h, float& r);
// A rounded rectangle in device pixels (any place and size, radius r), cut on whole pixels into
// what one colour covers completely and the rest of the pixels it touches, whose coverage varies
// (the corners and the one-pixel rims of its edges). No two parts share a pixel; empty ones are
// left empty.
struct roundRectParts {
  std::array<pixelRect, 3> solid;
  std::array<pixelRect, 8> edge;
  pixelRect box;  // every pixel it touches
};
roundRectParts roundRectSplit(float x, float y, float w, float h, float r);
// Premultiplied BGRA of the device pixels of `piece`, rows `stride` bytes apart, as the rounded
// rectangle at (x, y), w × h, radius r, filled with q covers them: each pixel as far as its centre
// lies inside, by half a pixel either side of the edge.
// `within`, when given, is a rounded clip whose own coverage multiplies each pixel's.
void roundRectCoverage(std::uint8_t* out, std::size_t stride, pixelRect piece, float x, float y, float w, float h,
                       float r, argb q, const roundRect* within = nullptr);
// One row of that rounded rectangle, between columns x0 and x1: the pixels it touches at all lie in
// [from, to), those it covers whole include [solidFrom, solidTo) (a pixel short at either end,
// within [from, to)). All x1 when it touches none.
struct rowSpan {
  int from, solidFrom, solidTo, to;
};
rowSpan roundRectRow(int row, int x0, int x1, float x, float y, float w, float h, float r);
// Whether every pixel of `area` is wholly covered by that rounded rectangle (false when empty).
bool roundRectCovers(pixelRect area, float x, float y, float w, float h, float r);
// The same rounded rectangle filled with a linear gradient from c1 at (x1, y1) to c2 at (x2, y2)
// (straight colours, each channel in a straight line, bands square to the line), mirrored beyond
// its ends; the two points must differ.
// `whole` when every pixel of the piece is known to be covered (a solid part of roundRectSplit).
void gradientCoverage(std::uint8_t* out, std::size_t stride, pixelRect piece, float x, float y, float w, float h,
                      float r, argb c1, argb c2, float x1, float y1, float x2, float y2, bool whole = false,
                      const roundRect* within = nullptr);
// The colour of a shadow's centre cell (straight, not premultiplied): q as strong as a tile pixel
// whose mask value is `coverage`, so the centre meets the edge tiles without a step.
argb shadowCentreColour(argb q, float coverage);

// How strongly a backdrop tint shows at distance ratio d from its centre: a smoothstep from full
// strength at the centre to nothing at the ellipse's edge.
float tintWeight(float d, float strength);
// The backdrop in premultiplied BGRA, opaque: the base colour under two elliptical tints, one
// centred just above the top-left corner, one on the top-right corner. The tints depend on the
// width and the scale only, so `height` rows of it are the top of any taller backdrop.
std::vector<std::uint8_t> backdropPixels(int width, int height, argb base, argb tint1, argb tint2, float scale);
// The rows of the backdrop a tint can reach at this scale; every row below is the base colour.
int backdropTintRows(float scale);

// A decoded picture as premultiplied BGRA, each channel as the high byte of its 16-bit
// premultiplied value; empty when the pixels do not cover the picture.
std::vector<std::uint8_t> premultipliedPixels(const rgbaImage& img);

}  // namespace veltrania
