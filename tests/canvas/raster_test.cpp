// The arithmetic of colours, shadows, the backdrop and bitmaps, pinned number for number. It is
// the same code on every platform, so these run natively and under Wine alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/raster.h"

namespace veltrania {
namespace {

TEST(CanvasColour, ClampByteRoundsHalfUpAndClamps) {
  struct {
    float in;
    int out;
  } cases[] = {{-3, 0},       {0, 0},        {0.49f, 0}, {0.5f, 1},   {0.9f, 1}, {127.5f, 128},
               {254.4f, 254}, {254.6f, 255}, {255, 255}, {1e9f, 255}, {NAN, 0}};
  for (auto& c : cases) EXPECT_EQ(clampByte(c.in), c.out) << c.in;
}

TEST(CanvasColour, MixBlendsEachChannelAndClampsExtrapolation) {
  struct {
    argb a, b;
    float t;
    argb out;
  } cases[] = {
      {0xFF000000, 0xFFFFFFFF, 0.5f, 0xFF808080},  // 127.5 rounds to 128
      {0xFF000000, 0xFFFFFFFF, 2, 0xFFFFFFFF},
      {0xFFFFFFFF, 0xFF000000, 2, 0xFF000000},
      {0x80404040, 0x80C0C0C0, -1, 0x80000000},
      {0x12345678, 0x9ABCDEF0, 0, 0x12345678},
      {0x12345678, 0x9ABCDEF0, 1, 0x9ABCDEF0},
      {0x00FF0000, 0xFF0000FF, 0.5f, 0x80800080},  // alpha blends like the rest
  };
  for (auto& c : cases) EXPECT_EQ(mix(c.a, c.b, c.t), c.out) << std::hex << c.a << " " << c.b << " " << c.t;
}

TEST(CanvasColour, AlphaFadesOnlyTheAlphaByte) {
  EXPECT_EQ(alpha(0xFF123456, 0.5f), 0x80123456u);  // 127.5 + 0.5 truncates to 128
  EXPECT_EQ(alpha(0x01123456, 0.4f), 0x00123456u);  // 0.4 + 0.5 truncates to 0
  EXPECT_EQ(alpha(0xFF123456, 0), 0x00123456u);
  EXPECT_EQ(alpha(0x80123456, 3), 0xFF123456u);
}

TEST(CanvasShadow, BlurIsQuantisedToMultiplesOfFour) {
  struct {
    float blur;
    int b;
  } cases[] = {{26, 28}, {22, 24}, {6, 8}, {1, 4}, {2, 4}, {4, 4}, {41.9f, 40}, {42, 44}};
  for (auto& c : cases) EXPECT_EQ(shadowBlur(c.blur), c.b) << c.blur;
}

TEST(CanvasShadow, AlphaIsFadedThenCutToSixteenLevels) {
  struct {
    argb colour;
    float fade;
    argb q;
  } cases[] = {
      // 0x0F is below 16: no shadow; 0x20 × 0.4 = 12.8 → 13 → none; 0xF0 × 0.5 = 120 → 112.
      {0x17123456, 1, 0x10123456},    {0x0F123456, 1, 0x00123456}, {0x20123456, 0.4f, 0x00123456},
      {0xF0000000, 0.5f, 0x70000000}, {0xFF000000, 1, 0xF0000000},
  };
  for (auto& c : cases) EXPECT_EQ(shadowColour(c.colour, c.fade), c.q) << std::hex << c.colour;
}

TEST(CanvasShadow, RadiusIsWholeAndAtMostHalfTheShorterSide) {
  EXPECT_EQ(shadowRadius(30, 100, 40), 20);
  EXPECT_EQ(shadowRadius(0.9f, 100, 40), 0);
  EXPECT_EQ(shadowRadius(16, 300, 200), 16);
  EXPECT_EQ(shadowRadius(-5, 300, 200), 0);
}

TEST(CanvasShadow, RadiusZeroMaskIsOneHalfCoveredPixel) {
  maskKey key{0, 4};
  std::vector<float> m = maskField(key);
  int e = 8, n = 17;
  ASSERT_EQ(m.size(), std::size_t(n * n));
  EXPECT_FLOAT_EQ(m[e * n + e], 0.5f);
  EXPECT_FLOAT_EQ(std::accumulate(m.begin(), m.end(), 0.0f), 0.5f);
}

TEST(CanvasShadow, CardCaseRad16Blur28) {
  // A 300 × 200 card at (50, 60), radius 16, blur 26 (→ 28), lowered by 10.
  maskKey key{16, shadowBlur(26)};
  ASSERT_EQ(key.blur, 28);
  int e = key.rad + 2 * key.blur;
  EXPECT_EQ(e, 72);
  std::vector<float> field = maskField(key);
  EXPECT_EQ(field.size(), std::size_t(145 * 145));
  // The square of 2 × 16 + 1 full pixels is covered through its middle.
  EXPECT_FLOAT_EQ(field[72 * 145 + 72], 1);
  EXPECT_FLOAT_EQ(field[72 * 145 + 72 - 16], 1);
  EXPECT_FLOAT_EQ(field[72 * 145 + 72 - 17], 0);

  std::vector<float> k = gaussKernel(key.blur * 0.5f);
  ASSERT_EQ(k.size(), 85u);
  EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0f), 1, 1e-5);
  EXPECT_FLOAT_EQ(k[0], k[84]);
  EXPECT_GT(k[42], k[41]);

  // The blur (radius 42) stays inside the 56-pixel margin, and the total stays what it was.
  std::vector<float> blurred = gaussBlur(field, 145, 14);
  for (int i = 0; i < 145; ++i) {
    EXPECT_EQ(blurred[i], 0) << i;              // top row
    EXPECT_EQ(blurred[i * 145 + 144], 0) << i;  // right column
  }
  EXPECT_NEAR(std::accumulate(blurred.begin(), blurred.end(), 0.0), std::accumulate(field.begin(), field.end(), 0.0),
              0.01);

  shadowGrid grid = shadowCells(50, 60, 300, 200, 10, key.blur, e);
  EXPECT_EQ(grid.box, (cellRect{-6, 14, 412, 312}));
  EXPECT_EQ(grid.cells[0], (cellRect{-6, 14, 72, 72}));
  EXPECT_EQ(grid.cells[4], (cellRect{66, 86, 268, 168}));
  EXPECT_EQ(grid.cells[5], (cellRect{334, 86, 72, 168}));
  EXPECT_EQ(grid.cells[8], (cellRect{334, 254, 72, 72}));
}

TEST(CanvasShadow, BlurWithoutSpreadLeavesTheFieldAlone) {
  std::vector<float> f{0, 1, 0, 0};
  EXPECT_EQ(gaussBlur(f, 2, 0), f);
  EXPECT_EQ(gaussBlur(f, 3, 2), f);  // not n × n
}

TEST(CanvasShadow, TilePixelsArePremultipliedMaskTimesColour) {
  std::vector<float> mask{1, 0.5f, 0, 0};
  std::vector<std::uint8_t> px = tilePixels(mask, 2, 0, 0, 2, 1, 0x80FF8000);
  // v = 128/255: red 128.5 → 128, green 64.75 → 64, alpha 128; half of that for the second.
  EXPECT_EQ(px, (std::vector<std::uint8_t>{0, 64, 128, 128, 0, 32, 64, 64}));
}

// The whole shadow is the nine tiles laid out as they are stretched: the same bytes at every
// pixel, with a transparent centre.
TEST(CanvasShadow, WholeShadowIsTheNineTilesStretched) {
  maskKey key{3, 4};
  int e = key.rad + 2 * key.blur, n = 2 * e + 1;
  std::vector<float> mask = gaussBlur(maskField(key), n, key.blur * 0.5f);
  argb q = 0xA0102030;
  // With edges between the corners, and a circle's shadow: the corners alone.
  for (auto [w, h] : {std::pair{2 * e + 5, 2 * e + 3}, std::pair{2 * e, 2 * e}}) {
    std::vector<std::uint8_t> whole = wholeShadowPixels(mask, e, w, h, q);
    ASSERT_EQ(whole.size(), std::size_t(w) * h * 4);
    const int start[3] = {0, e, e + 1}, len[3] = {e, 1, e};
    const int xs[3] = {0, e, w - e}, ws[3] = {e, w - 2 * e, e}, ys[3] = {0, e, h - e}, hs[3] = {e, h - 2 * e, e};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        std::vector<std::uint8_t> tile = tilePixels(mask, n, start[j], start[i], len[j], len[i], q);
        for (int y = ys[i]; y < ys[i] + hs[i]; ++y) {
          for (int x = xs[j]; x < xs[j] + ws[j]; ++x) {
            int ty = len[i] == 1 ? 0 : y - ys[i], tx = len[j] == 1 ? 0 : x - xs[j];
            for (int b = 0; b < 4; ++b) {
              std::uint8_t want = (i == 1 && j == 1) ? 0 : tile[(std::size_t(ty) * len[j] + tx) * 4 + b];
              ASSERT_EQ(whole[(std::size_t(y) * w + x) * 4 + b], want) << w << ": " << x << "," << y;
            }
          }
        }
      }
    }
  }
  // Too small for the corners: none, and the caller draws tiles.
  EXPECT_TRUE(wholeShadowPixels(mask, e, 2 * e - 1, 2 * e + 3, q).empty());
}

// A filled rounded rectangle as a bitmap: whole inside, a pixel half covered by an edge half
// strong, the corners rounded, nothing outside.
TEST(CanvasFill, RoundedRectCoverageFollowsTheEdgesAndCorners) {
  // 20 × 10 at (0.5, 0) within its 21 × 10 pixels, radius 4, opaque white.
  std::vector<std::uint8_t> px(21 * 10 * 4);
  roundRectCoverage(px.data(), 21 * 4, {0, 0, 21, 10}, 0.5f, 0, 20, 10, 4, 0xFFFFFFFF);
  auto alphaAt = [&](int x, int y) { return int(px[(std::size_t(y) * 21 + x) * 4 + 3]); };
  struct {
    int x, y, want;
  } cases[] = {{10, 5, 255}, {0, 5, 128}, {20, 5, 128}, {10, 0, 255}, {0, 0, 0}, {2, 0, 120}, {1, 1, 152}, {2, 2, 255}};
  for (auto c : cases) EXPECT_NEAR(alphaAt(c.x, c.y), c.want, 2) << c.x << "," << c.y;
  EXPECT_EQ(px[(5 * 21 + 10) * 4], 255);  // premultiplied: white stays white
}

// The split of a rounded rectangle into solid parts and edge parts: every pixel the shape touches
// is in exactly one part, the solid ones are fully covered, and nothing outside the parts is.
// Rounded rectangles on and off the pixel grid, thinner than a pixel, a pill and a circle.
struct shape {
  float x, y, w, h, r;
};
const std::vector<shape> oddShapes = {{10, 10, 40, 20, 6},        {10.25f, 9.5f, 40.5f, 20.75f, 6.3f},
                                      {3.4f, 7.7f, 33.2f, 33.2f, 16.6f}, {5, 5, 0.4f, 12, 2},
                                      {5.6f, 5.2f, 0.7f, 0.6f, 0}, {0, 0, 300, 2.5f, 1.25f}};

std::vector<shape> withShapes(std::vector<shape> more) {
  more.insert(more.begin(), oddShapes.begin(), oddShapes.end());
  return more;
}

TEST(CanvasFill, SplitCoversEveryTouchedPixelOnceAndSolidPartsWholly) {
  for (const shape& s : withShapes({{-3.5f, -2.25f, 9, 7, 100}, {2.5f, 2.5f, 10, 10, 0}})) {
    roundRectParts parts = roundRectSplit(s.x, s.y, s.w, s.h, s.r);
    pixelRect area{-8, -8, 320, 48};
    int width = area.x1 - area.x0, height = area.y1 - area.y0;
    std::vector<std::uint8_t> px(std::size_t(width) * height * 4);
    roundRectCoverage(px.data(), std::size_t(width) * 4, area, s.x, s.y, s.w, s.h, s.r, 0xFFFFFFFF);
    for (int y = area.y0; y < area.y1; ++y) {
      for (int x = area.x0; x < area.x1; ++x) {
        int in = 0;
        bool solid = false;
        auto holds = [&](pixelRect p) { return x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1; };
        for (pixelRect p : parts.solid) solid = solid || holds(p), in += holds(p);
        for (pixelRect p : parts.edge) in += holds(p);
        int a = px[(std::size_t(y - area.y0) * width + (x - area.x0)) * 4 + 3];
        ASSERT_LE(in, 1) << s.x << " " << s.w << " at " << x << "," << y;
        ASSERT_EQ(in == 1, x >= parts.box.x0 && x < parts.box.x1 && y >= parts.box.y0 && y < parts.box.y1)
            << s.x << " " << s.w << " at " << x << "," << y;
        if (a) {
          ASSERT_EQ(in, 1) << s.x << " " << s.w << " at " << x << "," << y;
        }
        if (solid) {
          ASSERT_EQ(a, 255) << s.x << " " << s.w << " at " << x << "," << y;
        }
      }
    }
  }
  roundRectParts none = roundRectSplit(0, 0, 0, 10, 2);
  for (pixelRect p : none.edge) EXPECT_TRUE(p.empty());
}

// Only the pixels near an edge have their coverage worked out; the rest must come out as if every
// pixel had been: the distance of its centre to the edge, by half a pixel either side.
TEST(CanvasFill, CoverageIsEachPixelsOwnDistanceToTheEdge) {
  auto expected = [](float px, float py, float x, float y, float w, float h, float r) {
    float hx = w / 2, hy = h / 2;
    float qx = std::abs(px - x - hx) - (hx - r), qy = std::abs(py - y - hy) - (hy - r);
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    float d = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
    return std::clamp(0.5f - d, 0.0f, 1.0f);
  };
  std::vector<shape> shapes = withShapes({{20.3f, 3.1f, 56, 56, 28}, {7, 7, 3, 3, 1.5f}, {2.5f, 2.5f, 10, 10, 0.3f}});
  pixelRect area{-4, -4, 310, 64};
  int width = area.x1 - area.x0, height = area.y1 - area.y0;
  std::vector<std::uint8_t> px(std::size_t(width) * height * 4);
  const argb q = 0xC0336699;
  for (const shape& s : shapes) {
    roundRectCoverage(px.data(), std::size_t(width) * 4, area, s.x, s.y, s.w, s.h, s.r, q);
    for (int y = area.y0; y < area.y1; ++y) {
      for (int x = area.x0; x < area.x1; ++x) {
        float v = expected(float(x) + 0.5f, float(y) + 0.5f, s.x, s.y, s.w, s.h, std::min({s.r, s.w / 2, s.h / 2}));
        const std::uint8_t* p = &px[(std::size_t(y - area.y0) * width + (x - area.x0)) * 4];
        ASSERT_EQ(int(p[3]), int(v * 0xC0 + 0.5f)) << s.x << " " << s.w << " at " << x << "," << y;
        ASSERT_EQ(int(p[0]), int(v * 0xC0 / 255.0f * 0x99 + 0.5f)) << s.x << " " << s.w << " at " << x << "," << y;
      }
    }
  }
}

// Numbers that are not finite draw nothing and hide nothing; a shape beyond any window still
// shows where it reaches; whatever a shape is said to cover whole, its parts fill.
TEST(CanvasFill, OddNumbersDrawNothingOrWhatTheyShow) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct {
    float x, y, w, h, r;
    bool covers;
  } cases[] = {{nan, 0, 10, 10, 2, false},  {0, 0, inf, 10, 2, false},   {-2e6f, -2e6f, 4e6f, 4e6f, 8, true},
               {-1, -1, 10, 10, nan, true}, {1e7f, 0, 10, 10, 0, false}, {0, 0, 10, -3, 0, false}};
  pixelRect area{0, 0, 8, 8};
  for (const auto& k : cases) {
    bool covers = roundRectCovers(area, k.x, k.y, k.w, k.h, k.r);
    EXPECT_EQ(covers, k.covers) << k.x << " " << k.w << " " << k.r;
    if (!covers) continue;
    roundRectParts parts = roundRectSplit(k.x, k.y, k.w, k.h, k.r);
    std::vector<std::uint8_t> px(8 * 8 * 4);
    roundRectCoverage(px.data(), 8 * 4, area, k.x, k.y, k.w, k.h, k.r, 0xFFFFFFFF);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        bool solid = false;
        for (pixelRect p : parts.solid) solid = solid || (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1);
        EXPECT_TRUE(solid || px[(std::size_t(y) * 8 + x) * 4 + 3] == 255) << k.x << " at " << x << "," << y;
      }
    }
  }
  // A gradient that cannot be drawn leaves its piece transparent, not what was there before.
  std::vector<std::uint8_t> px(8 * 8 * 4, 0xAB);
  gradientCoverage(px.data(), 8 * 4, area, 0, 0, 8, 8, 2, 0xFF000000, 0xFFFFFFFF, 0, 0, nan, 0);
  EXPECT_EQ(px, std::vector<std::uint8_t>(8 * 8 * 4, 0));
}

TEST(CanvasBackdrop, TintWeightIsFullAtTheCentreAndNothingAtTheEdge) {
  EXPECT_FLOAT_EQ(tintWeight(0, 0.25f), 0.25f);
  EXPECT_FLOAT_EQ(tintWeight(0.5f, 1), 0.5f);
  EXPECT_FLOAT_EQ(tintWeight(1, 1), 0);
  EXPECT_FLOAT_EQ(tintWeight(3, 1), 0);
}

TEST(CanvasBackdrop, PixelsKeepTheBaseAwayFromTheTints) {
  // White base, half-strength black tints: the top-right corner sits on the second tint's centre.
  int w = 1600, h = 900;
  std::vector<std::uint8_t> px = backdropPixels(w, h, 0xFFFFFFFF, 0x80000000, 0x80000000, 1);
  ASSERT_EQ(px.size(), std::size_t(w) * h * 4);
  auto at = [&](int x, int y) { return &px[(std::size_t(y) * w + x) * 4]; };
  const std::uint8_t* far = at(800, 899);
  EXPECT_EQ((std::vector<std::uint8_t>(far, far + 4)), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  const std::uint8_t* corner = at(w - 1, 0);
  EXPECT_EQ(corner[0], 127);  // 255 × (1 − 128/255)
  EXPECT_EQ(corner[3], 255);
  // Base colours come through in blue, green, red order and the base's alpha is ignored.
  std::vector<std::uint8_t> one = backdropPixels(1, 1, 0x00102030, 0, 0, 1);
  EXPECT_EQ(one, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 255}));
  EXPECT_TRUE(backdropPixels(0, 10, 0xFFFFFFFF, 0, 0, 1).empty());
}

// The backdrop as first written: both tints worked out at every pixel of the window. The band of
// tinted rows, and the plain base below it, must look the same; they come from the same
// arithmetic, so they match to the byte.
std::vector<std::uint8_t> everyPixelBackdrop(int width, int height, argb base, argb tint1, argb tint2, float scale) {
  auto ch = [](argb c, int shift) { return float((c >> shift) & 0xFF) / 255; };
  struct ellipse {
    float cx, cy, rx, ry;
    argb c;
  } tints[] = {{0, -50 * scale, 620 * scale, 380 * scale, tint1}, {float(width), 0, 520 * scale, 360 * scale, tint2}};
  std::vector<std::uint8_t> px;
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      float rgb[3] = {ch(base, 16), ch(base, 8), ch(base, 0)};
      for (const ellipse& t : tints) {
        float dx = (j + 0.5f - t.cx) / t.rx, dy = (i + 0.5f - t.cy) / t.ry;
        float w = tintWeight(std::sqrt(dx * dx + dy * dy), ch(t.c, 24));
        for (int k = 0; k < 3; ++k) rgb[k] += (ch(t.c, 16 - 8 * k) - rgb[k]) * w;
      }
      for (int k : {2, 1, 0}) px.push_back(static_cast<std::uint8_t>(rgb[k] * 255 + 0.5f));
      px.push_back(255);
    }
  }
  return px;
}

TEST(CanvasBackdrop, TintedRowsAndPlainBaseMatchTheFullRender) {
  struct size {
    int w, h;
    float scale;
  } sizes[] = {{1000, 420, 1},    // the tints far apart, plain base between and below them
               {640, 400, 1},     // the tints overlap
               {500, 560, 1.5f},  // a larger scale reaches further down
               {300, 200, 0.5f},
               {37, 5, 1}};
  struct look {
    argb base, tint1, tint2;
  } looks[] = {{0xFFEEF1F6, 0x296366F1, 0x1AEC4899}, {0xFFFFFFFF, 0xFF000000, 0xFF0000FF}};
  for (const size& z : sizes) {
    for (const look& l : looks) {
      int rows = std::min(z.h, backdropTintRows(z.scale));
      std::vector<std::uint8_t> band = backdropPixels(z.w, rows, l.base, l.tint1, l.tint2, z.scale);
      std::vector<std::uint8_t> full = everyPixelBackdrop(z.w, z.h, l.base, l.tint1, l.tint2, z.scale);
      ASSERT_EQ(band.size(), std::size_t(z.w) * rows * 4);
      // Below the band the backdrop is the base, drawn as a plain fill.
      const int plain[4] = {int(l.base & 0xFF), int((l.base >> 8) & 0xFF), int((l.base >> 16) & 0xFF), 255};
      int worst = 0;
      for (std::size_t o = 0; o < full.size(); ++o) {
        int got = o < band.size() ? band[o] : plain[o % 4];
        worst = std::max(worst, std::abs(got - int(full[o])));
      }
      EXPECT_EQ(worst, 0) << z.w << " x " << z.h << " at " << z.scale << ", base " << std::hex << l.base;
    }
  }
}

TEST(CanvasBitmap, DecodedPicturesArePremultiplied) {
  rgbaImage img{3, 1, {200, 100, 50, 128, 10, 20, 30, 255, 9, 9, 9, 0}};
  EXPECT_EQ(premultipliedPixels(img), (std::vector<std::uint8_t>{25, 50, 100, 128, 30, 20, 10, 255, 0, 0, 0, 0}));
  img.rgba.pop_back();
  EXPECT_TRUE(premultipliedPixels(img).empty());
}

TEST(CanvasText, Utf16LengthAndConversion) {
  struct {
    std::string s;
    std::size_t len;
  } cases[] = {{"", 0}, {"Ag", 2}, {"助手", 2}, {"\xF0\x9F\x98\x80", 2}, {"\xFF", 1}, {"a\xE4\xB8", 3}};
  for (auto& c : cases) {
    EXPECT_EQ(utf16Len(c.s), c.len) << c.s;
    EXPECT_EQ(wstr(c.s)->size(), c.len) << c.s;
  }
  EXPECT_EQ(*wstr("Veltrania 助手"), u"Veltrania 助手");
  EXPECT_FALSE(wstr(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace veltrania
