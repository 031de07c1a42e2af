#include "canvas/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace veltrania {

namespace {

// The integer part of v + 0.5 for a value already known to lie in 0..255.
std::uint8_t byteOf(float v) {
  return static_cast<std::uint8_t>(v + 0.5f);  // NOLINT(bugprone-incorrect-roundings)
}

float channelF(argb c, int shift) { return float((c >> shift) & 0xFF); }

}  // namespace

argb shadowColour(argb c, float fade) {
  argb a = clampByte(float(c >> 24) * fade) & 0xF0u;
  return (c & 0x00FFFFFFu) | (a << 24);
}

int shadowBlur(float blur) {
  if (!(blur > 0)) return 4;
  int b = static_cast<int>(std::min(blur, 1e6f) + 2) / 4 * 4;
  return std::max(b, 4);
}

int shadowRadius(float r, float w, float h) {
  float m = std::min({r, w / 2, h / 2});
  // A negative radius is a caller's slip; it would give an empty mask, so it counts as square.
  if (!(m > 0)) return 0;
  return static_cast<int>(std::min(m, 1e6f));
}

shadowGrid shadowCells(float x, float y, float w, float h, float dy, int blur, int edge) {
  auto round = [](float v) { return static_cast<int>(std::lround(v)); };
  float grow = 2.0f * blur;
  shadowGrid out;
  out.box = {round(x - grow), round(y - grow + dy), round(w + 2 * grow), round(h + 2 * grow)};
  const cellRect& b = out.box;
  int xs[3] = {b.x, b.x + edge, b.x + b.w - edge};
  int ws[3] = {edge, b.w - 2 * edge, edge};
  int ys[3] = {b.y, b.y + edge, b.y + b.h - edge};
  int hs[3] = {edge, b.h - 2 * edge, edge};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out.cells[i * 3 + j] = {xs[j], ys[i], ws[j], hs[i]};
  }
  return out;
}

std::vector<float> maskField(maskKey key) {
  int e = key.rad + 2 * key.blur;
  int n = 2 * e + 1;
  std::vector<float> field(std::size_t(n) * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Distance from the pixel centre to the one-pixel core square; within rad of it is inside.
      double px = j + 0.5, py = i + 0.5;
      double cx = std::min(std::max(px, double(e)), double(e) + 1);
      double cy = std::min(std::max(py, double(e)), double(e) + 1);
      double d = std::hypot(px - cx, py - cy);
      field[std::size_t(i) * n + j] = static_cast<float>(std::min(1.0, std::max(0.0, 0.5 - (d - key.rad))));
    }
  }
  return field;
}

std::vector<float> gaussKernel(float sigma) {
  if (!(sigma > 0)) return {1.0f};
  int r = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<float> k(2 * r + 1);
  float sum = 0;
  for (int i = 0; i <= 2 * r; ++i) {
    double x = i - r;
    k[i] = static_cast<float>(std::exp(-(x * x) / (2.0 * double(sigma) * sigma)));
    sum += k[i];
  }
  for (float& v : k) v /= sum;
  return k;
}

std::vector<float> gaussBlur(const std::vector<float>& field, int n, float sigma) {
  if (n <= 0 || field.size() != std::size_t(n) * n || !(sigma > 0)) return field;
  std::vector<float> k = gaussKernel(sigma);
  int r = static_cast<int>(k.size() / 2);
  // Outside the field counts as empty; the weights are not renormalised at the border, which the
  // mask's margin keeps the shape away from anyway.
  auto pass = [&](const std::vector<float>& in, bool across) {
    std::vector<float> out(in.size());
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        int at = across ? x : y;
        int lo = std::max(0, r - at), hi = std::min(2 * r, n - 1 - at + r);
        float sum = 0;
        for (int l = lo; l <= hi; ++l) {
          int from = at + l - r;
          sum += k[l] * (across ? in[std::size_t(y) * n + from] : in[std::size_t(from) * n + x]);
        }
        out[std::size_t(y) * n + x] = sum;
      }
    }
    return out;
  };
  return pass(pass(field, true), false);
}

std::vector<std::uint8_t> tilePixels(const std::vector<float>& mask, int n, int x0, int y0, int w, int h, argb q) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  float a = channelF(q, 24) / 255, red = channelF(q, 16), green = channelF(q, 8), blue = channelF(q, 0);
  std::size_t o = 0;
  for (int i = y0; i < y0 + h; ++i) {
    for (int j = x0; j < x0 + w; ++j) {
      float v = mask[std::size_t(i) * n + j] * a;
      px[o++] = byteOf(v * blue);
      px[o++] = byteOf(v * green);
      px[o++] = byteOf(v * red);
      px[o++] = byteOf(v * 255);
    }
  }
  return px;
}

std::vector<std::uint8_t> wholeShadowPixels(const std::vector<float>& mask, int e, int w, int h, argb q) {
  if (w < 2 * e || h < 2 * e || e < 0) return {};
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  shadowPart(px.data(), std::size_t(w) * 4, {0, 0, w, h}, mask, e, w, h, q);
  return px;
}

void shadowPart(std::uint8_t* out, std::size_t stride, pixelRect part, const std::vector<float>& mask, int e, int w,
                int h, argb q) {
  part = intersect(part, {0, 0, w, h});
  int n = 2 * e + 1;
  if (part.empty() || w < 2 * e || h < 2 * e || e < 0 || mask.size() < std::size_t(n) * n) return;
  // Which mask column or row each pixel takes: the near corner, the one middle line, the far one.
  auto source = [e](int i, int len) { return i < e ? i : (i >= len - e ? i - (len - e) + e + 1 : e); };
  float a = channelF(q, 24) / 255, red = channelF(q, 16), green = channelF(q, 8), blue = channelF(q, 0);
  for (int i = part.y0; i < part.y1; ++i) {
    const float* row = mask.data() + std::size_t(source(i, h)) * n;
    bool middleRow = i >= e && i < h - e;
    std::uint8_t* px = out + std::size_t(i - part.y0) * stride;
    for (int j = part.x0; j < part.x1; ++j, px += 4) {
      if (middleRow && j >= e && j < w - e) {
        std::memset(px, 0, 4);
        continue;
      }
      float v = row[source(j, w)] * a;
      px[0] = byteOf(v * blue);
      px[1] = byteOf(v * green);
      px[2] = byteOf(v * red);
      px[3] = byteOf(v * 255);
    }
  }
}

bool fitShape(float& x, float& y, float& w, float& h, float& r) {
  constexpr float far = 4194304;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) {
    return false;
  }
  float x0 = std::max(x, -far), x1 = std::min(x + w, far), y0 = std::max(y, -far), y1 = std::min(y + h, far);
  if (!(x1 > x0) || !(y1 > y0)) return false;
  x = x0, y = y0, w = x1 - x0, h = y1 - y0;
  r = std::isnan(r) ? 0.0f : std::clamp(r, 0.0f, std::min(w, h) / 2);
  return true;
}

roundRectParts roundRectSplit(float x, float y, float w, float h, float r) {
  roundRectParts out;
  if (!fitShape(x, y, w, h, r)) return out;
  float rr = r;
  // Along each axis: the pixels touched [b0, b1), those wholly inside the straight sides [i0, i1)
  // and those clear of the corners [j0, j1), each within the one before.
  struct cuts {
    int b0, i0, j0, j1, i1, b1;
  };
  auto axis = [rr](float lo, float size) {
    cuts c{};
    c.b0 = int(std::floor(lo));
    c.b1 = int(std::ceil(lo + size));
    c.i0 = std::min(int(std::ceil(lo)), c.b1);
    c.i1 = std::clamp(int(std::floor(lo + size)), c.i0, c.b1);
    c.j0 = std::min(int(std::ceil(lo + rr)), c.i1);
    c.j1 = std::clamp(int(std::floor(lo + size - rr)), c.j0, c.i1);
    return c;
  };
  cuts cx = axis(x, w), cy = axis(y, h);
  out.solid = {pixelRect{cx.i0, cy.j0, cx.i1, cy.j1}, pixelRect{cx.j0, cy.i0, cx.j1, cy.j0},
               pixelRect{cx.j0, cy.j1, cx.j1, cy.i1}};
  out.edge = {pixelRect{cx.b0, cy.b0, cx.b1, cy.i0}, pixelRect{cx.b0, cy.i0, cx.j0, cy.j0},
              pixelRect{cx.j1, cy.i0, cx.b1, cy.j0}, pixelRect{cx.b0, cy.j0, cx.i0, cy.j1},
              pixelRect{cx.i1, cy.j0, cx.b1, cy.j1}, pixelRect{cx.b0, cy.j1, cx.j0, cy.i1},
              pixelRect{cx.j1, cy.j1, cx.b1, cy.i1}, pixelRect{cx.b0, cy.i1, cx.b1, cy.b1}};
  for (pixelRect& p : out.solid) {
    if (p.empty()) p = {};
  }
  for (pixelRect& p : out.edge) {
    if (p.empty()) p = {};
  }
  out.box = {cx.b0, cy.b0, cx.b1, cy.b1};
  return out;
}

namespace {

// How much of the pixel whose centre is (px, py) the rounded rectangle centred on (cx, cy), with
// half sides hx, hy and radius rr, covers: by half a pixel either side of its edge.
float coverage(float px, float py, float cx, float cy, float hx, float hy, float rr) {
  float qx = std::abs(px - cx) - (hx - rr), qy = std::abs(py - cy) - (hy - rr);
  // Signed distance from the pixel's centre to the rounded rectangle's edge.
  float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  float d = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - rr;
  return std::clamp(0.5f - d, 0.0f, 1.0f);
}

}  // namespace

namespace {

// A rounded clip made ready for its pixels: `none` when there is none or it covers the whole
// piece, `shut` when its numbers can't make a shape (nothing shows through it).
struct clipShape {
  bool none = true, shut = false;
  float cx = 0, cy = 0, hx = 0, hy = 0, rr = 0;
  clipShape(const roundRect* within, pixelRect piece) {
    if (!within) return;
    float x = within->x, y = within->y, w = within->w, h = within->h, r = within->r;
    if (!fitShape(x, y, w, h, r)) {
      none = false;
      shut = true;
      return;
    }
    if (roundRectCovers(piece, x, y, w, h, r)) return;
    none = false;
    hx = w / 2, hy = h / 2, cx = x + hx, cy = y + hy, rr = r;
  }
  // How much of the pixel at (px, py) it lets through.
  float at(float px, float py) const { return none ? 1.0f : shut ? 0.0f : coverage(px, py, cx, cy, hx, hy, rr); }
};

// Rows of transparent pixels, for a piece nothing is drawn in.
void clearPiece(std::uint8_t* out, std::size_t stride, pixelRect piece) {
  for (int i = piece.y0; i < piece.y1; ++i) {
    std::memset(out + std::size_t(i - piece.y0) * stride, 0, std::size_t(piece.x1 - piece.x0) * 4);
  }
}

}  // namespace

rowSpan roundRectRow(int row, int x0, int x1, float x, float y, float w, float h, float r) {
  rowSpan s{x1, x1, x1, x1};
  if (x1 <= x0 || !fitShape(x, y, w, h, r)) return s;
  float hx = w / 2, hy = h / 2, cx = x + hx, cy = y + hy;
  float qy = std::abs(float(row) + 0.5f - cy) - (hy - r);
  // Half widths about cx: within `inner` every pixel is covered whole, beyond `outer` none is;
  // negative when there is no such pixel.
  float inner = -1, outer = -1;
  if (qy <= 0) {
    if (qy - r <= -0.5f) inner = hx - 0.5f;
    outer = hx + 0.5f;
  } else {
    float in = r - 0.5f, out = r + 0.5f;
    if (qy <= in) inner = hx - r + std::sqrt(in * in - qy * qy);
    if (qy < out) outer = hx - r + std::sqrt(out * out - qy * qy);
  }
  auto column = [&](float px0) {  // the first pixel whose centre lies at or right of px0
    return int(std::clamp(std::ceil(px0 - 0.5f), float(x0), float(x1)));
  };
  // A pixel's margin either side, so rounding can't move a pixel between the spans.
  if (outer >= 0) {
    s.from = column(cx - outer - 1);
    s.to = column(cx + outer + 1);
  }
  if (inner >= 1) {
    s.solidFrom = column(cx - inner + 1);
    s.solidTo = std::max(s.solidFrom, column(cx + inner - 1));
  } else {
    s.solidFrom = s.solidTo = s.to;
  }
  return s;
}

void roundRectCoverage(std::uint8_t* out, std::size_t stride, pixelRect piece, float x, float y, float w, float h,
                       float r, argb q, const roundRect* within) {
  if (piece.empty()) return;
  if (!fitShape(x, y, w, h, r)) {
    clearPiece(out, stride, piece);
    return;
  }
  float rr = r;
  float a = channelF(q, 24) / 255, red = channelF(q, 16), green = channelF(q, 8), blue = channelF(q, 0);
  float hx = w / 2, hy = h / 2, cx = x + hx, cy = y + hy;
  clipShape clip(within, piece);
  // Along a row only the pixels near the edge need their coverage worked out: those well inside
  // are covered whole, those well outside not at all.
  for (int i = piece.y0; i < piece.y1; ++i) {
    std::uint8_t* px = out + std::size_t(i - piece.y0) * stride;
    float py0 = float(i) + 0.5f;
    rowSpan span = roundRectRow(i, piece.x0, piece.x1, x, y, w, h, r);
    for (int j = piece.x0; j < piece.x1; ++j, px += 4) {
      if (j < span.from || j >= span.to) {
        std::memset(px, 0, 4);
        continue;
      }
      float px0 = float(j) + 0.5f;
      bool whole = j >= span.solidFrom && j < span.solidTo;
      float v = (whole ? 1.0f : coverage(px0, py0, cx, cy, hx, hy, rr)) * clip.at(px0, py0) * a;
      px[0] = byteOf(v * blue);
      px[1] = byteOf(v * green);
      px[2] = byteOf(v * red);
      px[3] = byteOf(v * 255);
    }
  }
}

bool roundRectCovers(pixelRect area, float x, float y, float w, float h, float r) {
  if (area.empty() || !fitShape(x, y, w, h, r)) return false;
  float rr = r;
  float hx = w / 2, hy = h / 2, cx = x + hx, cy = y + hy;
  // The wholly covered pixels' centres lie in a convex region: the area's four corner pixels
  // being there puts every pixel between them there too.
  for (int px : {area.x0, area.x1 - 1}) {
    for (int py : {area.y0, area.y1 - 1}) {
      if (coverage(float(px) + 0.5f, float(py) + 0.5f, cx, cy, hx, hy, rr) < 1) return false;
    }
  }
  return true;
}

void gradientCoverage(std::uint8_t* out, std::size_t stride, pixelRect piece, float x, float y, float w, float h,
                      float r, argb c1, argb c2, float x1, float y1, float x2, float y2, bool whole,
                      const roundRect* within) {
  if (piece.empty()) return;
  float dx = x2 - x1, dy = y2 - y1, len2 = dx * dx + dy * dy;
  float inverse = 1 / len2;
  if (!fitShape(x, y, w, h, r) || !(len2 > 0) || !std::isfinite(inverse) || !std::isfinite(x1) || !std::isfinite(y1) ||
      !std::isfinite(len2)) {
    clearPiece(out, stride, piece);
    return;
  }
  float rr = r;
  float hx = w / 2, hy = h / 2, cx = x + hx, cy = y + hy;
  clipShape clip(within, piece);
  float from[4], step[4];
  for (int k = 0; k < 4; ++k) {
    from[k] = channelF(c1, 8 * k);
    step[k] = channelF(c2, 8 * k) - from[k];
  }
  for (int i = piece.y0; i < piece.y1; ++i) {
    std::uint8_t* px = out + std::size_t(i - piece.y0) * stride;
    float py = float(i) + 0.5f;
    for (int j = piece.x0; j < piece.x1; ++j, px += 4) {
      float pxc = float(j) + 0.5f;
      float cov = (whole ? 1.0f : coverage(pxc, py, cx, cy, hx, hy, rr)) * clip.at(pxc, py);
      if (cov <= 0) {
        std::memset(px, 0, 4);
        continue;
      }
      float t = ((pxc - x1) * dx + (py - y1) * dy) * inverse;
      if (t < 0 || t > 1) {
        t = std::abs(t - 2 * std::floor(t / 2));  // mirrored: 0 … 1 … 2 runs 0 … 1 … 0
        if (t > 1) t = 2 - t;
        if (!(t >= 0 && t <= 1)) t = 0;  // far beyond the ends, where float has no fraction left
      }
      float blue = from[0] + step[0] * t, green = from[1] + step[1] * t, red = from[2] + step[2] * t;
      float v = cov * (from[3] + step[3] * t) / 255;
      px[0] = byteOf(v * blue);
      px[1] = byteOf(v * green);
      px[2] = byteOf(v * red);
      px[3] = byteOf(v * 255);
    }
  }
}

argb shadowCentreColour(argb q, float coverage) {
  // As a tile pixel's alpha: the mask value times the colour's alpha as a fraction, in bytes.
  float v = coverage * (channelF(q, 24) / 255);
  return (q & 0x00FFFFFFu) | (argb(byteOf(std::clamp(v, 0.0f, 1.0f) * 255)) << 24);
}

float tintWeight(float d, float strength) {
  if (!(d < 1)) return 0;
  float t = 1 - d;
  return (3 - 2 * t) * t * t * strength;
}

namespace {

struct tint {
  float cx, cy, rx, ry, strength, r, g, b;
};

// The first tint is centred just above the top-left corner, the second on the top-right corner.
std::array<tint, 2> backdropTints(int width, argb tint1, argb tint2, float scale) {
  auto make = [](argb c, float cx, float cy, float rx, float ry) {
    return tint{
        cx, cy, rx, ry, channelF(c, 24) / 255, channelF(c, 16) / 255, channelF(c, 8) / 255, channelF(c, 0) / 255};
  };
  return {make(tint1, 0, -50 * scale, 620 * scale, 380 * scale),
          make(tint2, float(width), 0, 520 * scale, 360 * scale)};
}

// The columns of a row that a tint may touch (dy: the row's vertical distance ratio), a pixel
// wider on each side than the ellipse itself so that rounding never leaves out a pixel the full
// formula would tint; empty (lo > hi) when the row passes outside it.
std::pair<int, int> tintSpan(const tint& t, float dy, int width) {
  if (!(dy * dy < 1)) return {0, -1};
  float half = t.rx * std::sqrt(1 - dy * dy);
  float lo = std::floor(t.cx - half - 0.5f) - 1, hi = std::ceil(t.cx + half - 0.5f) + 1;
  return {int(std::max(lo, 0.0f)), int(std::min(hi, float(width - 1)))};
}

}  // namespace

int backdropTintRows(float scale) {
  if (!(scale > 0)) return 0;
  float reach = 0;
  for (const tint& t : backdropTints(0, 0, 0, std::min(scale, 1000.0f))) reach = std::max(reach, t.cy + t.ry);
  return static_cast<int>(std::ceil(reach));
}

std::vector<std::uint8_t> backdropPixels(int width, int height, argb base, argb tint1, argb tint2, float scale) {
  if (width <= 0 || height <= 0) return {};
  const std::array<tint, 2> tints = backdropTints(width, tint1, tint2, scale);
  const float baseR = channelF(base, 16) / 255, baseG = channelF(base, 8) / 255, baseB = channelF(base, 0) / 255;
  const std::uint8_t plain[4] = {byteOf(baseB * 255), byteOf(baseG * 255), byteOf(baseR * 255), 255};
  std::vector<std::uint8_t> px(std::size_t(width) * height * 4);
  for (std::size_t o = 0; o < px.size(); o += 4) std::memcpy(&px[o], plain, 4);
  // Each tint's horizontal distance ratio depends on the column only: worked out once.
  std::array<std::vector<float>, 2> across;
  for (int k = 0; k < 2; ++k) {
    across[k].resize(std::size_t(width));
    for (int j = 0; j < width; ++j) across[k][j] = (j + 0.5f - tints[k].cx) / tints[k].rx;
  }
  // Only the pixels inside a tint's ellipse need the arithmetic; most of a large window is
  // outside both and keeps the base colour written above.
  for (int i = 0; i < height; ++i) {
    std::uint8_t* row = &px[std::size_t(i) * width * 4];
    float dy[2], dy2[2];
    std::pair<int, int> spans[2];
    for (int k = 0; k < 2; ++k) {
      dy[k] = (i + 0.5f - tints[k].cy) / tints[k].ry;
      dy2[k] = dy[k] * dy[k];
      spans[k] = tintSpan(tints[k], dy[k], width);
    }
    auto inside = [&](int k, int j) { return j >= spans[k].first && j <= spans[k].second; };
    for (int s = 0; s < 2; ++s) {
      for (int j = spans[s].first; j <= spans[s].second; ++j) {
        if (s == 1 && inside(0, j)) continue;  // done with the first span
        float r = baseR, g = baseG, b = baseB;
        for (int k = 0; k < 2; ++k) {
          if (!inside(k, j)) continue;
          // At a squared distance ratio of 1 or more the weight is 0: no square root needed.
          float q = across[k][j] * across[k][j] + dy2[k];
          if (!(q < 1)) continue;
          const tint& t = tints[k];
          float w = tintWeight(std::sqrt(q), t.strength);
          if (w == 0) continue;
          r += (t.r - r) * w;
          g += (t.g - g) * w;
          b += (t.b - b) * w;
        }
        std::uint8_t* p = row + std::size_t(j) * 4;
        p[0] = byteOf(b * 255);
        p[1] = byteOf(g * 255);
        p[2] = byteOf(r * 255);
      }
    }
  }
  return px;
}

std::vector<std::uint8_t> premultipliedPixels(const rgbaImage& img) {
  if (img.width <= 0 || img.height <= 0 || img.rgba.size() != std::size_t(img.width) * img.height * 4) return {};
  std::vector<std::uint8_t> px(img.rgba.size());
  for (std::size_t o = 0; o < img.rgba.size(); o += 4) {
    std::uint32_t a16 = img.rgba[o + 3] * 0x101u;
    // 16-bit straight value times 16-bit alpha, kept as the high byte of the 16-bit result.
    auto pre = [&](std::uint8_t c) { return static_cast<std::uint8_t>((c * 0x101u * a16 / 0xFFFFu) >> 8); };
    px[o] = pre(img.rgba[o + 2]);
    px[o + 1] = pre(img.rgba[o + 1]);
    px[o + 2] = pre(img.rgba[o]);
    px[o + 3] = static_cast<std::uint8_t>(a16 >> 8);
  }
  return px;
}

}  // namespace veltrania
