// The canvas's caches: fonts by pixel size, measurements with their wholesale clear, shadow
// tiles with their limit, and the backdrop kept while its key holds. Natively these run on the
// recording backend, under Wine on GDI+.
#include <gtest/gtest.h>

#include <string>

#include "canvas/canvas.h"
#include "tests/canvas/surface.h"

namespace veltrania {
namespace {

using testing::frame;
using testing::surface;

TEST(CanvasFontCache, KeysCarryDevicePixels) {
  surface s(40, 40);
  canvas c = newCanvas();
  float at96, at144;
  {
    frame f(c, s, 1);
    EXPECT_NE(c.font(false, false, 13), nullptr);
    at96 = c.measure("Ag", false, false, 13, 0).H;
  }
  {
    frame f(c, s, 1.5f);
    gfxFont* big = c.font(false, false, 13);
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(c.font(false, false, 13), big);  // a hit, not a second font
    at144 = c.measure("Ag", false, false, 13, 0).H;
  }
  ASSERT_EQ(c.fonts.size(), 2u);
  EXPECT_TRUE(c.fonts.count(fontKey{13, false, false}));
  EXPECT_TRUE(c.fonts.count(fontKey{19.5f, false, false}));
  EXPECT_NEAR(at144 / at96, 1.5, 0.1);
}

TEST(CanvasMeasureCache, EmptiedAtTheFrameAfterItPassesFourThousand) {
  surface s(40, 40);
  canvas c = newCanvas();
  {
    frame f(c, s);
    for (int i = 0; i < 4000; ++i) c.measure(std::to_string(i), false, false, 12, 0);
  }
  { frame f(c, s); }
  EXPECT_EQ(c.meas.size(), 4000u);  // at the limit it stays
  {
    frame f(c, s);
    c.measure("4000", false, false, 12, 0);
    EXPECT_EQ(c.meas.size(), 4001u);  // the 4001st is still stored
  }
  { frame f(c, s); }
  EXPECT_TRUE(c.meas.empty());
}

TEST(CanvasMeasureCache, KeysTellFormatsApartAndEmptyTextIsOneLineHigh) {
  surface s(40, 40);
  canvas c = newCanvas();
  frame f(c, s);
  sizeF ag = c.measure("Ag", false, false, 13, 0);
  sizeF empty = c.measure("", false, false, 13, 0);
  EXPECT_EQ(empty.W, 0);
  EXPECT_EQ(empty.H, ag.H);
  EXPECT_GT(ag.H, 0);

  c.measure("安装 Codex", false, false, 13, 0);
  c.measure("安装 Codex", false, false, 13, 500);
  EXPECT_TRUE(c.meas.count(measureKey{"安装 Codex", {13, false, false}, 0}));
  EXPECT_TRUE(c.meas.count(measureKey{"安装 Codex", {13, false, false}, 500}));
  // One line counts trailing spaces.
  EXPECT_GT(c.measure("Codex   ", false, false, 13, 0).W, c.measure("Codex", false, false, 13, 0).W);
  // A text GDI+ cannot take measures nothing, and is remembered as such.
  sizeF nul = c.measure(std::string("a\0b", 3), false, false, 13, 0);
  EXPECT_EQ(nul.W, 0);
  EXPECT_EQ(nul.H, 0);
}

TEST(CanvasMeasureCache, OutsideAFrameNothingIsMeasuredOrKept) {
  canvas c = newCanvas();
  sizeF m = c.measure("Codex", false, false, 13, 0);
  EXPECT_EQ(m.W, 0);
  EXPECT_TRUE(c.meas.empty());
}

TEST(CanvasPatchCache, TheHundredAndSixtySecondColourStartsItAfresh) {
  surface s(120, 120);
  canvas c = newCanvas();
  frame f(c, s);
  c.clipRRect(0, 0, 120, 120, 8);  // under a rounded clip shadows are tiles
  for (argb i = 0; i < 161; ++i) c.shadow(0xF0000000 | i, 20, 20, 60, 60, 4, 4, 2);
  EXPECT_EQ(c.patches.size(), 161u);
  EXPECT_EQ(c.masks.size(), 1u);
  c.shadow(0xF0000000, 20, 20, 60, 60, 4, 4, 2);  // a hit
  EXPECT_EQ(c.patches.size(), 161u);
  c.shadow(0xF0000000 | 161, 20, 20, 60, 60, 4, 4, 2);
  EXPECT_EQ(c.patches.size(), 1u);
  EXPECT_EQ(c.masks.size(), 1u);  // masks are kept
}

TEST(CanvasBackdrop, RenderedOnlyWhenSizeColoursOrScaleChange) {
  surface s(80, 60);
  canvas c = newCanvas();
  gfxDib* first;
  {
    frame f(c, s);
    c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 80, 60);
    first = c.backdropDib;
    ASSERT_NE(first, nullptr);
  }
  {
    frame f(c, s);
    c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 80.7f, 60.2f);  // same whole pixels
    EXPECT_EQ(c.backdropDib, first);
    c.backdrop(0xFF1C1C1E, 0x2E6366F1, 0x14EC4899, 80, 60);  // dark palette
    EXPECT_EQ(c.backdropAt, (backdropKey{80, 60, 0xFF1C1C1E, 0x2E6366F1, 0x14EC4899, 1}));
  }
  {
    frame f(c, s, 1.5f);
    c.backdrop(0xFF1C1C1E, 0x2E6366F1, 0x14EC4899, 80, 60);
    EXPECT_EQ(c.backdropAt->scale, 1.5f);
    gfxDib* kept = c.backdropDib;
    c.backdrop(0xFF1C1C1E, 0x2E6366F1, 0x14EC4899, 80, 60);
    EXPECT_EQ(c.backdropDib, kept);
  }
}

}  // namespace
}  // namespace veltrania
