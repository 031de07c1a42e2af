// The GDI+ backend drawing into a 32-bit DIB, read back pixel by pixel: shapes, fade, gradients,
// clipping, transforms, bitmaps, shadows, icons and the backdrop.
#include <gtest/gtest.h>

#include <functional>

#include "canvas/canvas.h"
#include "canvas/raster.h"
#include "tests/canvas/surface.h"

namespace veltrania {
namespace {

using testing::frame;
using testing::surface;

constexpr argb white = 0xFFFFFF, black = 0x000000;

int red(argb c) { return (c >> 16) & 0xFF; }
int green(argb c) { return (c >> 8) & 0xFF; }
int blue(argb c) { return c & 0xFF; }

// A probe: the pixel at (x, y) is `c`, within `tolerance` on every channel.
struct probe {
  int x, y;
  argb c;
  int tolerance = 0;
};

void expectProbes(const surface& s, const std::vector<probe>& probes, const std::string& what) {
  for (const probe& p : probes) {
    argb got = s.rgb(p.x, p.y);
    bool near = std::abs(red(got) - red(p.c)) <= p.tolerance && std::abs(green(got) - green(p.c)) <= p.tolerance &&
                std::abs(blue(got) - blue(p.c)) <= p.tolerance;
    EXPECT_TRUE(near) << what << " at (" << p.x << ", " << p.y << "): " << std::hex << got << " wanted " << p.c;
  }
}

struct drawCase {
  std::string what;
  std::function<void(canvas&)> draw;
  std::vector<probe> probes;
};

void runCases(const std::vector<drawCase>& cases) {
  surface s(120, 120);
  canvas c = newCanvas();
  for (const drawCase& k : cases) {
    s.fill(0xFFFFFFFF);
    {
      frame f(c, s);
      k.draw(c);
    }
    expectProbes(s, k.probes, k.what);
  }
}

TEST(CanvasPixels, Shapes) {
  runCases({
      {"sharp corners at radius 0.5",
       [](canvas& c) { c.fillRRect(0xFF000000, 10, 10, 40, 20, 0.5f); },
       {{10, 10, black}, {49, 29, black}, {9, 10, white}, {50, 10, white}, {10, 30, white}}},
      {"rounded corners",
       [](canvas& c) { c.fillRRect(0xFF000000, 10, 10, 40, 20, 6); },
       {{10, 10, white}, {49, 29, white}, {30, 10, black}, {10, 20, black}}},
      {"a pill from a large radius",
       [](canvas& c) { c.fillRRect(0xFF000000, 10, 10, 60, 20, 100); },
       {{11, 11, white}, {12, 20, black}, {40, 10, black}, {68, 28, white}}},
      {"a square with a large radius is a circle",
       [](canvas& c) { c.fillRRect(0xFF000000, 10, 10, 40, 40, 100); },
       {{12, 12, white}, {47, 47, white}, {30, 30, black}, {11, 30, black}}},
      {"circle",
       [](canvas& c) { c.circle(0xFF000000, 30, 30, 20); },
       {{12, 12, white}, {47, 47, white}, {30, 30, black}, {11, 30, black}}},
      {"empty sizes draw nothing",
       [](canvas& c) {
         c.fillRRect(0xFF000000, 10, 10, 0, 20, 4);
         c.fillRRect(0xFF000000, 10, 10, 20, -5, 4);
         c.gradient(0xFF000000, 0xFF000000, 10, 10, 0, 20, 0, 10, 10, 20, 10);
         c.fillRect(0xFF000000, 10, 10, 0, 20);
       },
       {{10, 10, white}, {10, 20, white}, {11, 9, white}, {11, 5, white}}},
  });
}

// A translucent colour over a row of different pixels (a scrim; the whole-pixel inside of a
// fill): every byte exactly as one pixel at a time would make it, whatever the row's length.
TEST(CanvasPixels, TranslucentColourOverEachPixelIsExact) {
  surface s(16, 2);
  canvas c = newCanvas();
  auto under = [](int x) {
    return argb(0xFF000000) | argb(x * 37 % 256) << 16 | argb((x * 53 + 7) % 256) << 8 | argb((x * 91 + 3) % 256);
  };
  const argb over = 0x80336699;
  {
    frame f(c, s);
    for (int x = 0; x < 16; ++x) c.fillRect(under(x), float(x), 0, 1, 2);
    c.scrim(over, 0, 0, 15, 1);     // 15: blocks of four and a tail
    c.fillRect(over, 0, 1, 16, 1);  // its inside pixels too
  }
  auto channel = [&](int d, int shift) {
    unsigned a = over >> 24, v = (over >> shift) & 0xFF, keep = 255 - a;
    unsigned t = unsigned(d) * keep + 128;
    return int((v * a + 127) / 255 + ((t + (t >> 8)) >> 8));
  };
  for (int y = 0; y < 2; ++y) {
    for (int x = y; x < 15; ++x) {
      argb d = under(x), got = s.rgb(x, y);
      EXPECT_EQ(red(got), channel(red(d), 16)) << x << "," << y;
      EXPECT_EQ(green(got), channel(green(d), 8)) << x << "," << y;
      EXPECT_EQ(blue(got), channel(blue(d), 0)) << x << "," << y;
    }
  }
  EXPECT_EQ(s.rgb(15, 0), under(15) & 0xFFFFFF);  // past the scrim, untouched
}

TEST(CanvasPixels, FadeTouchesShapesButNotBitmaps) {
  gfxBitmap* dot = gdipBitmapFromPix(1, 1, {0, 0, 0, 255});
  ASSERT_NE(dot, nullptr);
  runCases({
      {"half faded black over white",  // alpha 128 → 255 × 127/255
       [](canvas& c) {
         c.fade = 0.5f;
         c.fillRect(0xFF000000, 0, 0, 20, 20);
         c.fillRRect(0xFF000000, 30, 0, 20, 20, 4);
       },
       {{10, 10, 0x7F7F7F, 2}, {40, 10, 0x7F7F7F, 2}}},
      {"fully faded shapes vanish, the bitmap does not",
       [dot](canvas& c) {
         c.fade = 0;
         c.fillRect(0xFF000000, 0, 0, 20, 20);
         c.circle(0xFF000000, 40, 10, 10);
         c.icon(iconClose, 0xFF000000, 60, 0, 24, 3);
         c.image(dot, 1, 1, 0, 40, 20, 20);
       },
       {{10, 10, white}, {40, 10, white}, {72, 12, white}, {10, 50, black}}},
  });
}

TEST(CanvasPixels, GradientEnds) {
  surface s(100, 20);
  canvas c = newCanvas();
  {
    frame f(c, s);
    c.gradient(0xFFFF0000, 0xFF0000FF, 0, 0, 100, 10, 0, 0, 0, 100, 0);
  }
  EXPECT_GT(red(s.rgb(0, 5)), 240);
  EXPECT_LT(blue(s.rgb(0, 5)), 15);
  EXPECT_GT(blue(s.rgb(99, 5)), 240);
  EXPECT_LT(red(s.rgb(99, 5)), 15);
  EXPECT_NEAR(red(s.rgb(50, 5)), 128, 10);

  // Both points equal: a one-pixel gradient, flip-tiled across the shape, not an error.
  s.fill(0xFFFFFFFF);
  {
    frame f(c, s);
    c.gradient(0xFFFF0000, 0xFF0000FF, 0, 0, 100, 10, 0, 50, 5, 50, 5);
  }
  for (int x = 0; x < 100; ++x) {
    argb p = s.rgb(x, 5);
    EXPECT_LT(green(p), 30) << x;
    EXPECT_NEAR(red(p) + blue(p), 255, 30) << x;
  }
}

TEST(CanvasPixels, ClipsNestAndRestoreInReverse) {
  surface s(100, 100);
  canvas c = newCanvas();
  {
    frame f(c, s);
    std::uint32_t outer = c.save();
    c.clipRect(0, 0, 60, 60);
    std::uint32_t inner = c.save();
    c.clipRRect(0, 0, 20, 20, 0);
    c.fillRect(0xFFFF0000, 0, 0, 100, 100);
    c.restore(inner);
    c.fillRect(0xFF00FF00, 10, 10, 90, 90);
    c.restore(outer);
    c.fillRect(0xFF0000FF, 50, 50, 50, 50);
  }
  expectProbes(s,
               {{5, 5, 0xFF0000},
                {19, 5, 0xFF0000},
                {25, 5, white},
                {15, 15, 0x00FF00},
                {59, 30, 0x00FF00},
                {70, 30, white},
                {55, 55, 0x0000FF},
                {99, 99, 0x0000FF}},
               "nested clips");
}

TEST(CanvasPixels, ScaleAboutACentre) {
  surface plain(100, 100), scaled(100, 100);
  canvas c = newCanvas();
  auto scene = [&] {
    c.fillRRect(0xFF336699, 10, 10, 50, 30, 8);
    c.icon(iconDownload, 0xFF000000, 40, 40, 40, 2);
  };
  {
    frame f(c, plain);
    scene();
  }
  {
    frame f(c, scaled);
    c.scaleAbout(37, 51, 1);
    scene();
  }
  EXPECT_TRUE([&] {
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x)
        if (plain.rgb(x, y) != scaled.rgb(x, y)) return false;
    return true;
  }());

  scaled.fill(0xFFFFFFFF);
  {
    frame f(c, scaled);
    c.scaleAbout(50, 50, 2);
    c.fillRect(0xFF000000, 40, 40, 20, 20);
  }
  EXPECT_TRUE(scaled.all(30, 30, 40, 40, black));
  expectProbes(scaled, {{29, 50, white}, {70, 50, white}, {50, 29, white}}, "scaled twice about (50, 50)");
}

TEST(CanvasPixels, BitmapsAreCopiedAndStretchedByWholePixels) {
  rgbaImage checker{2, 2, {255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 0, 0, 0, 0}};
  gfxBitmap* bmp = gdipBitmap(checker);
  ASSERT_NE(bmp, nullptr);
  surface s(40, 40);
  canvas c = newCanvas();
  {
    frame f(c, s);
    c.image(bmp, 2, 2, 10, 10, 2, 2);
    c.image(bmp, 2, 2, 20, 20, 8, 8);
  }
  expectProbes(s, {{10, 10, 0xFF0000}, {11, 10, 0x0000FF}, {10, 11, 0x00FF00}, {11, 11, white}}, "at its size");
  EXPECT_TRUE(s.all(20, 20, 4, 4, 0xFF0000));
  EXPECT_TRUE(s.all(24, 20, 4, 4, 0x0000FF));
  EXPECT_TRUE(s.all(20, 24, 4, 4, 0x00FF00));
  EXPECT_TRUE(s.all(24, 24, 4, 4, white));  // transparent
}

TEST(CanvasPixels, ShadowCentreEmptyAtFullOpacityFilledWhenFaded) {
  surface s(300, 240);
  canvas c = newCanvas();
  {
    frame f(c, s);
    c.shadow(0xF0000000, 50, 50, 200, 140, 8, 8, 0);
  }
  EXPECT_EQ(s.rgb(150, 120), white);      // the centre cell is left out
  EXPECT_LT(green(s.rgb(52, 120)), 200);  // the soft ring just inside the edge
  EXPECT_EQ(s.rgb(5, 5), white);          // past the blur
}

// A faded shadow fills its centre cell as strong as the edge tiles are where they meet it. The
// mask's middle is weaker than the colour itself (much weaker under a large blur on a small
// radius), so a centre filled with the plain colour showed as a dark hard-edged block.
TEST(CanvasPixels, FadedShadowCentreMeetsItsEdgesWithoutAStep) {
  struct shadowCase {
    float r, blur, fade;
  } cases[] = {{8, 8, 0.5f}, {16, 26, 0.5f}, {4, 40, 0.5f}, {12, 18, 0.8f}};
  surface s(400, 320);
  canvas c = newCanvas();
  for (const shadowCase& k : cases) {
    s.fill(0xFFFFFFFF);
    {
      frame f(c, s);
      c.fade = k.fade;
      c.shadow(0xF0000000, 100, 100, 200, 120, k.r, k.blur, 0);
    }
    // Where the centre cell starts, from the grid the shadow was cut into.
    int b = shadowBlur(k.blur);
    int e = shadowRadius(k.r, 200, 120) + 2 * b;
    cellRect mid = shadowCells(100, 100, 200, 120, 0, b, e).cells[4];
    ASSERT_GT(mid.w, 2);
    ASSERT_GT(mid.h, 2);
    std::string what = "r " + std::to_string(k.r) + " blur " + std::to_string(k.blur);
    int cx = mid.x + mid.w / 2, cy = mid.y + mid.h / 2;
    argb centre = s.rgb(cx, cy);
    EXPECT_NE(centre, white) << what << ": the centre is filled";
    expectProbes(s,
                 {{mid.x - 1, cy, centre, 3},
                  {mid.x + mid.w, cy, centre, 3},
                  {cx, mid.y - 1, centre, 3},
                  {cx, mid.y + mid.h, centre, 3}},
                 what + ": the edge tiles next to the centre");
  }
}

TEST(CanvasPixels, IconStrokesFollowTheGrid) {
  runCases({
      {"check at size 48",  // through (10, 25), (20, 35), (38, 15) with a 4-pixel pen
       [](canvas& c) { c.icon(iconCheck, 0xFF000000, 0, 0, 48, 2); },
       {{10, 25, black, 60},
        {20, 35, black, 60},
        {29, 25, black, 60},
        {38, 15, black, 60},
        {40, 40, white},
        {10, 40, white},
        {24, 10, white}}},
      {"close at (60, 60)",
       [](canvas& c) { c.icon(iconClose, 0xFF000000, 60, 60, 24, 2); },
       {{72, 72, black, 60}, {67, 67, black, 60}, {76, 67, black, 60}, {72, 64, white}, {64, 72, white}}},
      {"lock's shackle passes over (12, 3)",
       [](canvas& c) { c.icon(iconLock, 0xFF000000, 0, 0, 48, 2); },
       {{24, 6, black, 60}, {24, 14, white}, {24, 32, white}, {10, 32, black, 60}}},
      {"unknown kind draws nothing",
       [](canvas& c) { c.icon(static_cast<iconKind>(8), 0xFF000000, 0, 0, 48, 4); },
       {{10, 25, white}, {20, 35, white}, {24, 24, white}}},
  });
}

// Taller than the tints reach, so both the bitmap of the tinted rows and the plain base below
// them are on the picture.
TEST(CanvasPixels, BackdropReplacesEveryPixelAndFollowsItsColours) {
  constexpr int w = 300, h = 450;
  surface s(w, h, 0x80123456);
  canvas c = newCanvas();
  struct look {
    argb base, tint1, tint2;
    float scale;
  } looks[] = {{0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 1}, {0xFF1C1C1E, 0x2E6366F1, 0x14EC4899, 0.75f}};
  for (const look& p : looks) {
    {
      frame f(c, s, p.scale);
      c.backdrop(p.base, p.tint1, p.tint2, w, h);
    }
    std::vector<std::uint8_t> want = backdropPixels(w, h, p.base, p.tint1, p.tint2, p.scale);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* px = &want[(std::size_t(y) * w + x) * 4];
        wrong += s.rgb(x, y) != (argb(px[2]) << 16 | argb(px[1]) << 8 | px[0]);
      }
    }
    EXPECT_EQ(wrong, 0) << std::hex << p.base;
  }
}

}  // namespace
}  // namespace veltrania
