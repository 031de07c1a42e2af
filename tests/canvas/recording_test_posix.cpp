// What the canvas asks of the drawing backend, read from the recording backend of the native
// build: the exact shapes, colours, transforms and tile placements that pixels show only roughly.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>

#include "canvas/canvas.h"
#include "canvas/recording.h"
#include "tests/canvas/surface.h"

namespace veltrania {
namespace {

using recording::callsOf;
using recording::segment;

class CanvasRecorded : public ::testing::Test {
 protected:
  void SetUp() override {
    c.begin(s.dc(), 1);
    recording::clear();
  }
  void TearDown() override { c.end(); }
  testing::surface s{400, 400};
  canvas c = newCanvas();
};

std::vector<float> v(const segment& s, int n) { return std::vector<float>(s.v.begin(), s.v.begin() + n); }

TEST_F(CanvasRecorded, BeginSetsTheQualityModesAndEndDeletesTheGraphics) {
  c.end();
  recording::clear();
  c.fade = 0.3f;
  c.begin(s.dc(), 2);
  EXPECT_EQ(c.fade, 1);
  std::vector<std::pair<std::string, float>> got;
  for (const auto& call : recording::calls()) {
    if (!call.args.empty()) got.push_back({call.op, call.args[0]});
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, float>>{{"setSmoothingMode", 4},
                                                             {"setTextRenderingHint", 3},
                                                             {"setPixelOffsetMode", 4},
                                                             {"setInterpolationMode", 5},
                                                             {"setCompositingQuality", 1}}));
  c.end();
  EXPECT_EQ(c.g, nullptr);
  EXPECT_EQ(recording::alive("graphics"), 0);
  c.begin(s.dc(), 1);
}

// A frame fills hundreds of shapes: once the canvas has its brush, a fill GDI+ draws (here inside
// two rounded clips) makes no backend object, and each fill still gets its own colour.
TEST_F(CanvasRecorded, FillsOfAnyColourShareOneBrush) {
  c.clipRRect(-100, -100, 1000, 1000, 8);
  c.clipRRect(-50, -50, 1000, 1000, 8);
  c.fillRect(0xFF000001, 0, 0, 1, 1);
  recording::clear();
  long before = recording::created("brush");
  c.fillRect(0xFF102030, 0, 0, 10, 10);
  c.fillRRect(0x80405060, 0, 0, 10, 10, 3);
  c.circle(0xFF708090, 5, 5, 5);
  EXPECT_EQ(recording::created("brush"), before);
  std::vector<argb> colours;
  for (const auto& call : recording::calls()) {
    if (call.op.starts_with("fill")) colours.push_back(call.colours.at(0));
  }
  EXPECT_EQ(colours, (std::vector<argb>{0xFF102030, 0x80405060, 0xFF708090}));
  c.end();
  c.begin(s.dc(), 1);
  c.clipRRect(-100, -100, 1000, 1000, 8);
  c.clipRRect(-50, -50, 1000, 1000, 8);
  c.fillRect(0xFF000001, 0, 0, 1, 1);
  EXPECT_EQ(recording::created("brush"), before) << "it outlives the frame";
}

// Likewise for strokes: one pen for the canvas's life, given each stroke's colour, width, ends and
// joins, so an outline after an icon does not keep the icon's round ends.
TEST_F(CanvasRecorded, StrokesOfAnyColourAndWidthShareOnePen) {
  c.strokeRRect(0xFF000001, 0, 0, 10, 10, 2, 1);
  recording::clear();
  long before = recording::created("pen");
  c.icon(iconCheck, 0xFF102030, 0, 0, 48, 2);
  c.strokeRRect(0x80405060, 0, 0, 10, 10, 0, 3);
  c.fade = 0.5f;
  c.icon(iconPlus, 0xFF708090, 0, 0, 24, 1.5f);
  c.fade = 1;
  EXPECT_EQ(recording::created("pen"), before);
  std::vector<std::pair<argb, std::vector<float>>> got;
  for (const auto& call : callsOf("drawPath")) got.push_back({call.colours.at(0), call.args});
  // Colour, then width, start cap, end cap, dash cap and join.
  EXPECT_EQ(got, (std::vector<std::pair<argb, std::vector<float>>>{{0xFF102030, {4, 2, 2, 0, 2}},
                                                                   {0x80405060, {3, 0, 0, 0, 0}},
                                                                   {0x80708090, {1.5f, 2, 2, 0, 2}}}));
  c.end();
  c.begin(s.dc(), 1);
  c.strokeRRect(0xFF000001, 0, 0, 10, 10, 2, 1);
  EXPECT_EQ(recording::created("pen"), before) << "it outlives the frame";
}

// A rounded clip reaches GDI+ only when GDI+ draws inside it (the program's own fills follow it
// themselves), and before the coordinates it was made in move; a restore drops what is owed.
TEST_F(CanvasRecorded, RoundedClipsReachGdiPlusOnlyWhenItDrawsInside) {
  std::uint32_t st = c.save();
  c.clipRRect(10, 10, 100, 50, 8);
  c.fillRRect(0xFF000000, 0, 0, 200, 200, 4);
  c.restore(st);
  EXPECT_TRUE(callsOf("setClipPath").empty());
  EXPECT_EQ(callsOf("blendRoundRect").size(), 1u);

  recording::clear();
  st = c.save();
  c.clipRRect(10, 10, 100, 50, 8);
  c.translate(30, 0);
  c.strokeRRect(0xFF000000, 0, 0, 50, 20, 4, 1);
  c.restore(st);
  std::vector<std::string> order;
  for (const auto& call : recording::calls()) {
    if (call.op == "setClipPath" || call.op == "translateWorldTransform" || call.op == "drawPath") {
      order.push_back(call.op);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"setClipPath", "translateWorldTransform", "drawPath"}));
  // The clip's own shape, not the stroke's: the two are made in paths of their own.
  ASSERT_EQ(callsOf("setClipPath").size(), 1u);
  EXPECT_EQ(callsOf("setClipPath")[0].figures.at(0).segments.at(0).v.at(0), 10);
  EXPECT_EQ(callsOf("drawPath")[0].figures.at(0).segments.at(0).v.at(0), 0);

  // A restore of a save no longer in force undoes nothing: the clip stays owed.
  recording::clear();
  st = c.save();
  c.restore(st);
  c.clipRRect(10, 10, 100, 50, 8);
  c.restore(st);
  c.strokeRRect(0xFF000000, 0, 0, 50, 20, 4, 1);
  EXPECT_EQ(callsOf("setClipPath").size(), 1u);
}

TEST_F(CanvasRecorded, RoundedRectangleShapes) {
  // Sharp at radius 0.5 or less; otherwise four quarter arcs whose diameter is at most the
  // shorter side (a pill, or for a square a circle). GDI+ fills them inside two rounded clips.
  c.clipRRect(-100, -100, 1000, 1000, 8);
  c.clipRRect(-50, -50, 1000, 1000, 8);
  c.fillRRect(0xFF000000, 10, 20, 60, 20, 0.5f);
  c.fillRRect(0xFF000000, 10, 20, 60, 20, 6);
  c.fillRRect(0xFF000000, 10, 20, 60, 20, 100);
  c.fillRRect(0xFF000000, 10, 20, 40, 40, 100);
  auto fills = callsOf("fillPath");
  ASSERT_EQ(fills.size(), 4u);

  const auto& sharp = fills[0].figures;
  ASSERT_EQ(sharp.size(), 1u);
  EXPECT_TRUE(sharp[0].closed);
  ASSERT_EQ(sharp[0].segments.size(), 3u);
  EXPECT_EQ(v(sharp[0].segments[0], 4), (std::vector<float>{10, 20, 70, 20}));
  EXPECT_EQ(v(sharp[0].segments[1], 4), (std::vector<float>{70, 20, 70, 40}));
  EXPECT_EQ(v(sharp[0].segments[2], 4), (std::vector<float>{70, 40, 10, 40}));

  struct {
    int fill;
    float d;
    float right, bottom;
  } rounded[] = {{1, 12, 70, 40}, {2, 20, 70, 40}, {3, 40, 50, 60}};
  for (auto& r : rounded) {
    const auto& segs = fills[r.fill].figures.at(0).segments;
    ASSERT_EQ(segs.size(), 4u);
    EXPECT_TRUE(fills[r.fill].figures[0].closed);
    EXPECT_EQ(v(segs[0], 6), (std::vector<float>{10, 20, r.d, r.d, 180, 90}));
    EXPECT_EQ(v(segs[1], 6), (std::vector<float>{r.right - r.d, 20, r.d, r.d, 270, 90}));
    EXPECT_EQ(v(segs[2], 6), (std::vector<float>{r.right - r.d, r.bottom - r.d, r.d, r.d, 0, 90}));
    EXPECT_EQ(v(segs[3], 6), (std::vector<float>{10, r.bottom - r.d, r.d, r.d, 90, 90}));
  }
}

TEST_F(CanvasRecorded, FadeReachesBrushesGradientsAndPensButNotBitmaps) {
  struct {
    argb colour;
    float fade;
    argb drawn;  // 0: nothing drawn
  } cases[] = {{0xFF102030, 1, 0xFF102030}, {0xFF102030, 0.5f, 0x80102030}, {0x01102030, 0.4f, 0}, {0xFF102030, 0, 0}};
  for (auto& k : cases) {
    recording::clear();
    c.fade = k.fade;
    c.fillRRect(k.colour, 0, 0, 10, 10, 2);
    c.fillRect(k.colour, 0, 0, 10, 10);
    c.circle(k.colour, 5, 5, 5);
    c.text("Codex", false, false, k.colour, 1, 0, 0, 100, 20, 13);
    std::size_t n = k.drawn ? 1 : 0;
    ASSERT_EQ(callsOf("blendRoundRect").size(), 3 * n) << k.fade;
    ASSERT_EQ(callsOf("drawString").size(), n);
    for (const auto& call : recording::calls()) {
      if (!call.colours.empty()) {
        EXPECT_EQ(call.colours[0], k.drawn) << call.op;
      }
    }
  }
  EXPECT_LE(recording::alive("brush"), 1) << "the canvas's one solid brush";

  // A gradient and a pen are made even when a colour fades to nothing.
  recording::clear();
  c.fade = 0.4f;
  c.gradient(0x01000000, 0xFF0000FF, 0, 0, 10, 10, 0, 0, 0, 10, 0);
  c.icon(iconPlus, 0xFF000000, 0, 0, 24, 2);
  ASSERT_EQ(callsOf("blendGradient").size(), 1u);
  EXPECT_EQ(callsOf("blendGradient")[0].colours, (std::vector<argb>{0x00000000, 0x660000FF}));
  ASSERT_EQ(callsOf("drawPath").size(), 1u);
  EXPECT_EQ(callsOf("drawPath")[0].colours[0], 0x66000000u);
  EXPECT_LE(recording::alive("pen"), 1) << "the canvas's one pen";

  c.fade = 0;
  gfxBitmap* bmp = gdipBitmapFromPix(1, 1, {0, 0, 0, 255});
  c.image(bmp, 1, 1, 0, 0, 4, 4);
  EXPECT_EQ(callsOf("drawImage").size(), 1u);
  c.fade = 1;
}

TEST_F(CanvasRecorded, EmptySizesDrawNothing) {
  c.fillRRect(0xFF000000, 0, 0, 0, 10, 2);
  c.fillRRect(0xFF000000, 0, 0, 10, -1, 2);
  c.gradient(0xFF000000, 0xFFFFFFFF, 0, 0, 0, 10, 2, 0, 0, 1, 0);
  c.text("", false, false, 0xFF000000, 1, 0, 0, 100, 20, 13);
  c.text("x", false, false, 0xFF000000, 1, 0, 0, 0, 20, 13);
  c.image(nullptr, 1, 1, 0, 0, 4, 4);
  c.shadow(0xFF000000, 0, 0, 0, 10, 2, 8, 2);
  c.shadow(0xFF000000, 0, 0, 10, 10, 2, 0, 2);
  for (const auto& call : recording::calls()) ADD_FAILURE() << call.op;
}

TEST_F(CanvasRecorded, GradientWithOnePointMovesTheSecondOnePixelRight) {
  c.gradient(0xFFFF0000, 0xFF0000FF, 0, 0, 100, 10, 0, 30, 5, 30, 5);
  ASSERT_EQ(callsOf("blendGradient").size(), 1u);
  EXPECT_EQ(callsOf("blendGradient")[0].args, (std::vector<float>{0, 0, 100, 10, 0, 30, 5, 31, 5}));
}

TEST_F(CanvasRecorded, TransformsArePrependedAndSaveRestoreNests) {
  std::uint32_t outer = c.save();
  c.translate(100, 0);
  c.clipRect(0, 0, 50, 50);
  std::uint32_t inner = c.save();
  c.scaleAbout(50, 50, 2);
  c.fillRect(0xFF000000, 40, 40, 20, 20);
  c.restore(inner);
  c.fillRect(0xFF000000, 40, 40, 20, 20);
  c.restore(outer);
  c.fillRect(0xFF000000, 40, 40, 20, 20);

  auto fills = callsOf("blendRoundRect");
  ASSERT_EQ(fills.size(), 3u);
  auto box = [](const rectF& r) { return std::vector<float>{r.X, r.Y, r.W, r.H}; };
  EXPECT_EQ(box(fills[0].box), (std::vector<float>{130, 30, 40, 40}));  // about (50, 50), then moved
  EXPECT_EQ(box(fills[1].box), (std::vector<float>{140, 40, 20, 20}));
  EXPECT_EQ(box(fills[1].clip), (std::vector<float>{100, 0, 50, 50}));
  EXPECT_EQ(box(fills[2].box), (std::vector<float>{40, 40, 20, 20}));
  EXPECT_GT(fills[2].clip.W, 1e6f);  // no clip any more
}

TEST_F(CanvasRecorded, ShadowNinePatchOfTheCardCase) {
  // 300 × 200 card at (50, 60), radius 16, blur 26 → 28, lowered by 10: box (−6, 14, 412, 312).
  // Under a rounded clip (or a zoom) GDI cannot lay the whole shadow down: it is nine tiles.
  c.clipRRect(-100, -100, 1000, 1000, 8);
  c.shadow(0xFF000000, 50, 60, 300, 200, 16, 26, 10);
  auto images = callsOf("drawImage");
  ASSERT_EQ(images.size(), 8u);
  EXPECT_TRUE(callsOf("fillRectangle").empty());  // at full opacity the centre stays empty
  std::vector<std::vector<float>> got;
  for (const auto& im : images) got.push_back(std::vector<float>(im.args.begin(), im.args.begin() + 6));
  EXPECT_EQ(got, (std::vector<std::vector<float>>{{-6, 14, 72, 72, 72, 72},
                                                  {66, 14, 268, 72, 1, 72},
                                                  {334, 14, 72, 72, 72, 72},
                                                  {-6, 86, 72, 168, 72, 1},
                                                  {334, 86, 72, 168, 72, 1},
                                                  {-6, 254, 72, 72, 72, 72},
                                                  {66, 254, 268, 72, 1, 72},
                                                  {334, 254, 72, 72, 72, 72}}));
  // The top edge tile darkens towards the card, in the quantised colour.
  recording::pixels top = recording::bitmapPixels(images[1].bitmap);
  ASSERT_EQ(top.height, 72);
  EXPECT_EQ(top.bgra[3], 0);
  EXPECT_GT(top.bgra[71 * 4 + 3], 100);
  EXPECT_LE(top.bgra[71 * 4 + 3], 240);

  recording::clear();
  c.fade = 0.5f;
  c.shadow(0xF0000000, 50, 60, 300, 200, 16, 26, 10);
  c.fade = 1;
  auto centre = callsOf("blendRoundRect");
  ASSERT_EQ(centre.size(), 1u);
  EXPECT_EQ(std::vector<float>(centre[0].args.begin(), centre[0].args.begin() + 5),
            (std::vector<float>{66, 86, 268, 168, 0}));
  // 240 × 0.5 = 120 → 112, not faded twice, times the mask's middle (0.51 for a 33-pixel square
  // under a blur of 28): as dark as the edge tiles where they meet the centre, not darker.
  EXPECT_EQ(centre[0].colours[0], 0x39000000u);
  recording::pixels left = recording::bitmapPixels(callsOf("drawImage")[3].bitmap);
  ASSERT_EQ(left.width, 72);
  EXPECT_NEAR(left.bgra[71 * 4 + 3], 0x39, 1);
}

TEST_F(CanvasRecorded, PatchCacheDisposesEveryTileWhenItStartsAfresh) {
  int before = recording::alive("bitmap");
  c.clipRRect(-100, -100, 1000, 1000, 8);  // the tiles' case
  for (argb i = 0; i < 162; ++i) c.shadow(0xF0000000 | i, 20, 20, 60, 60, 4, 4, 2);
  EXPECT_EQ(callsOf("disposeImage").size(), 161u * 8);
  EXPECT_EQ(recording::alive("bitmap"), before + 8);
}

// The backdrop is one plain GDI copy outside GDI+: its pixels are made once per key, and every
// frame covers the whole client with them and the base colour, making no GDI+ object.
TEST_F(CanvasRecorded, BackdropRendersOncePerKeyAndCoversTheClientOutsideGdiplus) {
  long bitmaps = recording::created("bitmap"), brushes = recording::created("brush");
  for (int i = 0; i < 3; ++i) c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 300, 200);
  c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 310, 200);
  EXPECT_EQ(callsOf("createDib").size(), 2u);
  EXPECT_EQ(callsOf("deleteDib").size(), 1u);
  auto covers = callsOf("coverOpaque");
  ASSERT_EQ(covers.size(), 4u);
  EXPECT_EQ(covers[0].args, (std::vector<float>{0, 0, 300, 200}));
  EXPECT_EQ(covers[3].args, (std::vector<float>{0, 0, 310, 200}));
  EXPECT_EQ(covers[3].dib, c.backdropDib);
  EXPECT_EQ(recording::created("bitmap"), bitmaps);
  EXPECT_EQ(recording::created("brush"), brushes);
  EXPECT_TRUE(callsOf("drawImage").empty() && callsOf("fillRectangle").empty());
  // A fractional size covers the pixel it reaches into; the pixels are of the whole ones.
  recording::clear();
  c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 310.4f, 199.5f);
  EXPECT_EQ(callsOf("coverOpaque").at(0).args, (std::vector<float>{0, 0, 311, 200}));
  EXPECT_EQ(recording::dibPixels(c.backdropDib).width, 310);
}

TEST_F(CanvasRecorded, BackdropPixelsHoldOnlyTheTintedRowsAndTheBaseCoversTheRest) {
  // At scale 1 the tints reach 360 rows down: a tall window gets pixels of those rows and the base
  // colour below; a change of height alone makes no new pixels.
  c.backdrop(0x80EEF1F6, 0x296366F1, 0x1AEC4899, 2560, 1540);
  c.backdrop(0x80EEF1F6, 0x296366F1, 0x1AEC4899, 2560, 1200);
  auto made = callsOf("createDib");
  ASSERT_EQ(made.size(), 1u);
  recording::pixels px = recording::dibPixels(made[0].dib);
  EXPECT_EQ(px.width, 2560);
  EXPECT_EQ(px.height, 360);
  auto covers = callsOf("coverOpaque");
  ASSERT_EQ(covers.size(), 2u);
  EXPECT_EQ(covers[0].args, (std::vector<float>{0, 0, 2560, 1540}));
  EXPECT_EQ(covers[1].args, (std::vector<float>{0, 0, 2560, 1200}));
  EXPECT_EQ(covers[0].colours, (std::vector<argb>{0x80EEF1F6}));  // its alpha is the backend's to ignore

  // A window lower than the tints' reach is all pixels.
  recording::clear();
  c.backdrop(0x80EEF1F6, 0x296366F1, 0x1AEC4899, 800, 300);
  EXPECT_EQ(recording::dibPixels(callsOf("createDib").at(0).dib).height, 300);
}

TEST_F(CanvasRecorded, BackdropBitmapThatCannotBeMadeIsNotTriedAgainEveryFrame) {
  recording::setBitmapLimit(1000);
  struct lifted {
    ~lifted() { recording::setBitmapLimit(0); }
  } afterwards;
  for (int frame = 0; frame < 3; ++frame) c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 300, 200);
  EXPECT_EQ(callsOf("createDibFailed").size(), 1u);
  // Without its pixels the backdrop is the base colour, still over every pixel.
  auto covers = callsOf("coverOpaque");
  ASSERT_EQ(covers.size(), 3u);
  EXPECT_EQ(covers[2].args, (std::vector<float>{0, 0, 300, 200}));
  EXPECT_EQ(covers[2].dib, nullptr);
  EXPECT_EQ(covers[2].colours, (std::vector<argb>{0xFFEEF1F6}));
  // A new size is a new attempt, and one that succeeds is used.
  c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 310, 200);
  EXPECT_EQ(callsOf("createDibFailed").size(), 2u);
  recording::setBitmapLimit(0);
  c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 320, 200);
  EXPECT_NE(c.backdropDib, nullptr);
  EXPECT_EQ(callsOf("coverOpaque").back().dib, c.backdropDib);
}

TEST(CanvasOwnership, MovedNeverCopiedAndReleasesWhatItOwns) {
  EXPECT_FALSE(std::is_copy_constructible_v<canvas>);
  EXPECT_FALSE(std::is_copy_assignable_v<canvas>);
  EXPECT_TRUE(std::is_nothrow_move_constructible_v<canvas>);

  testing::surface s(200, 200);
  const char* kinds[] = {"path", "format", "font", "bitmap", "dib", "shade", "graphics", "brush", "pen"};
  std::map<std::string, int> before;
  for (const char* k : kinds) before[k] = recording::alive(k);
  {
    canvas a = newCanvas();
    a.begin(s.dc(), 1);
    a.measure("Codex", true, false, 13, 0);
    a.shadow(0x40000000, 20, 20, 100, 60, 8, 12, 4);
    a.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 200, 200);
    a.end();
    canvas b = std::move(a);
    // The moved-from canvas owns nothing any more; the other has it all.
    EXPECT_EQ(a.path, nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(a.backdropDib, nullptr);
    EXPECT_TRUE(a.fonts.empty() && a.shades.empty());
    EXPECT_NE(b.path, nullptr);
    EXPECT_NE(b.backdropDib, nullptr);
    EXPECT_EQ(b.shades.size(), 1u);
    canvas c = newCanvas();
    c = std::move(b);  // what c held is released, b's handles carry on
    EXPECT_NE(c.backdropDib, nullptr);
    c.begin(s.dc(), 1);  // and a canvas dropped in the middle of a frame lets go of it too
  }
  for (const char* k : kinds) EXPECT_EQ(recording::alive(k), before[k]) << k;
}

TEST_F(CanvasRecorded, IconsAreOpenFiguresOnTheGrid) {
  c.icon(iconCheck, 0xFF000000, 0, 0, 48, 2);
  c.icon(iconCheck, 0xFF000000, 0, 0, 27, 3);
  c.icon(iconLock, 0xFF000000, 100, 0, 24, 2);
  c.icon(static_cast<iconKind>(8), 0xFF000000, 0, 0, 24, 2);
  auto strokes = callsOf("drawPath");
  ASSERT_EQ(strokes.size(), 4u);

  const auto& check = strokes[0].figures;
  ASSERT_EQ(check.size(), 1u);
  EXPECT_FALSE(check[0].closed);
  ASSERT_EQ(check[0].segments.size(), 2u);
  EXPECT_EQ(v(check[0].segments[0], 4), (std::vector<float>{10, 25, 20, 35}));
  EXPECT_EQ(v(check[0].segments[1], 4), (std::vector<float>{20, 35, 38, 15}));
  EXPECT_EQ(strokes[0].args, (std::vector<float>{4, 2, 2, 0, 2}));  // width, round caps, flat dashes, round join
  EXPECT_FLOAT_EQ(strokes[1].args[0], 3.375f);

  const auto& lock = strokes[2].figures;
  ASSERT_EQ(lock.size(), 4u);
  EXPECT_EQ(lock[0].segments.size(), 4u);  // the body returns to its start but stays open
  EXPECT_FALSE(lock[0].closed);
  ASSERT_EQ(lock[2].segments.size(), 1u);
  EXPECT_EQ(lock[2].segments[0].kind, segment::arc);
  EXPECT_EQ(v(lock[2].segments[0], 6), (std::vector<float>{108, 3, 8, 8, 180, 180}));

  EXPECT_TRUE(strokes[3].figures.empty());
}

TEST_F(CanvasRecorded, TextUsesTheFormatOfItsKind) {
  c.text("安装 Codex", true, false, 0xFF1E293B, 1, 10, 20, 80, 18, 13);
  c.text("安装 Codex", false, true, 0xFF1E293B, 0, 10, 20, 80, 18, 13);
  auto drawn = callsOf("drawString");
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].formatFlags, 0x1800);
  EXPECT_EQ(drawn[0].trimming, 3);
  EXPECT_TRUE(drawn[0].bold);
  EXPECT_EQ(drawn[0].family, "Microsoft YaHei UI");
  EXPECT_EQ(drawn[1].formatFlags, 0x2800);
  EXPECT_EQ(drawn[1].family, "Consolas");
  EXPECT_EQ(drawn[1].text, "安装 Codex");

  c.measure("安装 Codex", false, false, 13, 0);
  c.measure("安装 Codex", false, false, 13, 0);
  c.measure("安装 Codex", false, false, 13, 60);
  auto measured = callsOf("measureString");
  ASSERT_EQ(measured.size(), 2u);  // the second is a cache hit
  EXPECT_EQ(measured[0].formatFlags, 0x1800);
  EXPECT_EQ(measured[0].args, (std::vector<float>{0, 0, 100000, 100000}));
  EXPECT_EQ(measured[1].formatFlags, 0x2800);
  EXPECT_EQ(measured[1].args, (std::vector<float>{0, 0, 60, 100000}));
}

TEST_F(CanvasRecorded, OneLineTextHasNoLineBreaks) {
  recording::clear();
  c.text("张伟\n\r管理员\t", true, false, 0xFF1E293B, 1, 10, 20, 80, 18, 13);
  c.text("第一行\n第二行", false, false, 0xFF1E293B, 0, 10, 20, 80, 18, 13);
  auto drawn = callsOf("drawString");
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].text, "张伟  管理员 ");
  EXPECT_EQ(drawn[1].text, "第一行\n第二行") << "wrapped text keeps its breaks";
  EXPECT_EQ(c.measure("张伟\n管理员", true, false, 13, 0).H, c.measure("张伟 管理员", true, false, 13, 0).H);
}

TEST(CanvasFonts, FamiliesFallBackInOrderAndWithoutAnyTextIsInvisible) {
  testing::surface s(10, 10);
  auto drawnFamilies = [&] {
    canvas c = newCanvas();
    c.begin(s.dc(), 1);
    recording::clear();
    sizeF m = c.measure("Codex", false, false, 13, 0);
    c.text("Codex", false, false, 0xFF000000, 1, 0, 0, 100, 20, 13);
    c.text("sk-1", false, true, 0xFF000000, 1, 0, 0, 100, 20, 13);
    c.end();
    std::vector<std::string> families;
    for (const auto& call : callsOf("drawString")) families.push_back(call.family);
    return std::make_pair(m, families);
  };
  recording::setInstalledFamilies({"Segoe UI", "Microsoft YaHei", "Courier New", "Cascadia Mono"});
  loadFontFamilies();
  auto [m, families] = drawnFamilies();
  EXPECT_GT(m.W, 0);
  EXPECT_EQ(families, (std::vector<std::string>{"Microsoft YaHei", "Cascadia Mono"}));

  recording::setInstalledFamilies({});
  loadFontFamilies();
  std::tie(m, families) = drawnFamilies();
  EXPECT_EQ(m.W, 0);
  EXPECT_EQ(m.H, 0);
  EXPECT_TRUE(families.empty());

  recording::setInstalledFamilies({"Microsoft YaHei UI", "Consolas"});
  loadFontFamilies();
}

}  // namespace
}  // namespace veltrania
