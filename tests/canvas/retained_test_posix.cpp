// Retained frames on the recording backend: which rectangle a frame changes, and that only the
// calls reaching into it are drawn again, cut to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "canvas/canvas.h"
#include "canvas/recording.h"
#include "tests/canvas/surface.h"

namespace veltrania {
namespace {

using recording::callsOf;

constexpr pixelRect all{0, 0, 400, 300};

class RetainedFrame : public ::testing::Test {
 protected:
  void SetUp() override { c.retained = true; }
  // One frame drawn by `draw`; the rectangle it changed.
  pixelRect frame(const std::function<void()>& draw, float scale = 1) {
    recording::clear();
    c.begin(s.dc(), scale, 400, 300);
    draw();
    return c.end();
  }
  testing::surface s{400, 300};
  canvas c = newCanvas();
};

// A page: the backdrop, a card with its shadow, a dot that pulses, a label far from it.
void page(canvas& c, argb dot, float dotX = 100, float shift = 0, argb label = 0xFF000000) {
  c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 400, 300);
  c.shadow(0x30000000, 20, 20, 200, 120, 12, 16, 4);
  c.fillRRect(0xFFFFFFFF, 20, 20, 200, 120, 12);
  std::uint32_t st = c.save();
  c.translate(shift, 0);
  c.circle(dot, dotX, 60, 10);
  c.restore(st);
  c.text("余额", false, false, label, 1, 300, 250, 80, 20, 13);
}

TEST_F(RetainedFrame, DrawsOnlyWhereTheCallsDiffer) {
  EXPECT_EQ(frame([&] { page(c, 0xFF6366F1); }), all);  // the first frame is whole
  EXPECT_EQ(callsOf("drawString").size(), 1u);

  // Nothing changed: nothing drawn.
  EXPECT_TRUE(frame([&] { page(c, 0xFF6366F1); }).empty());
  EXPECT_TRUE(callsOf("blendRoundRect").empty() && callsOf("coverOpaque").empty());

  // The dot's colour: its box (90..110, 50..70) grown for anti-aliasing and the cut's margin.
  pixelRect got = frame([&] { page(c, 0x806366F1); });
  EXPECT_TRUE(got.x0 >= 85 && got.y0 >= 45 && got.x1 <= 115 && got.y1 <= 75) << got.x0 << "," << got.y0;
  EXPECT_TRUE(got.x0 <= 90 && got.y0 <= 50 && got.x1 >= 110 && got.y1 >= 70);
  // GDI+ is cut to it; the opaque card under all of it hides the backdrop and the shadow, which
  // are not drawn again, nor is the label far away.
  auto cuts = callsOf("setClipRect");
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].args.back(), 0);  // replaces any clip
  EXPECT_TRUE(callsOf("coverOpaque").empty() && callsOf("blendShade").empty());
  auto fills = callsOf("blendRoundRect");
  ASSERT_EQ(fills.size(), 2u);  // the card, the dot
  EXPECT_EQ(fills[0].colours, std::vector<argb>{0xFFFFFFFF});
  EXPECT_TRUE(callsOf("drawString").empty());
  // GDI is cut to it as well.
  EXPECT_EQ(fills[0].clip.X, float(got.x0) + 1);
  EXPECT_EQ(fills[0].clip.W, float(got.x1 - got.x0) - 2);

  // Where the change reaches past the card, what lies under it is drawn again.
  frame([&] { page(c, 0x806366F1, 215); });
  EXPECT_EQ(callsOf("coverOpaque").size(), 1u);
  EXPECT_EQ(callsOf("blendShade").size(), 1u);
  EXPECT_EQ(callsOf("blendRoundRect").size(), 2u);
  frame([&] { page(c, 0x806366F1); });

  // A move under a translation changes where the dot was and where it is.
  got = frame([&] { page(c, 0x806366F1, 100, 60); });
  EXPECT_TRUE(got.x0 <= 90 && got.x1 >= 170 && got.y0 > 40 && got.y1 < 80);
}

// Changes far apart are drawn as parts of their own, not as the rectangle between them; many
// scattered ones in a few parts that still hold them all.
TEST_F(RetainedFrame, FarApartChangesAreDrawnInPartsOfTheirOwn) {
  frame([&] { page(c, 0xFF6366F1); });
  pixelRect got = frame([&] { page(c, 0x806366F1, 100, 0, 0xFF10B981); });
  const std::vector<pixelRect>& parts = c.changedParts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(callsOf("setClipRect").size(), 2u);
  for (const pixelRect& p : parts) {
    EXPECT_EQ(intersect(p, {190, 130, 210, 170}), pixelRect{});  // nothing between them
    EXPECT_EQ(unite(got, p), got);
  }
  EXPECT_EQ(callsOf("drawString").size(), 1u);      // the label, in its own part only
  EXPECT_EQ(callsOf("blendRoundRect").size(), 2u);  // the card and the dot, in the dot's

  auto dots = [&](argb colour) {
    return [=, this] {
      c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 400, 300);
      for (int i = 0; i < 7; ++i) c.circle(colour, 20 + 60.f * i, 20 + 40.f * i, 4);
    };
  };
  frame(dots(0xFF6366F1));
  frame(dots(0xFF10B981));
  ASSERT_GE(c.changedParts().size(), 2u);
  EXPECT_LE(c.changedParts().size(), 4u);
  for (int i = 0; i < 7; ++i) {
    pixelRect dot{16 + 60 * i, 16 + 40 * i, 24 + 60 * i, 24 + 40 * i};
    EXPECT_TRUE(std::any_of(c.changedParts().begin(), c.changedParts().end(),
                            [&](const pixelRect& p) { return intersect(p, dot) == dot; }))
        << "dot " << i;
  }
}

// A dot pulsing over a still card: once it has changed from the same call two frames running,
// its part is drawn a little larger and kept as the calls before the dot left it; the frames
// after start from a copy and draw only the dot. A change before it, or a forgotten past, ends
// that.
TEST_F(RetainedFrame, AnAnimationStartsFromAKeptCopyOfWhatLiesUnderIt) {
  auto pulse = [&](float r, argb card = 0xFFFFFFFF) {
    return [=, this] {
      c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 400, 300);
      c.shadow(0x30000000, 20, 20, 200, 120, 12, 16, 4);
      c.fillRRect(card, 20, 20, 200, 120, 12);
      c.circle(0x806366F1, 100, 60, r);
      c.text("余额", false, false, 0xFF000000, 1, 300, 250, 80, 20, 13);
    };
  };
  frame(pulse(10));
  frame(pulse(11));
  EXPECT_TRUE(callsOf("captureShade").empty());  // one change may be all there is
  pixelRect grown = frame(pulse(12));
  EXPECT_EQ(callsOf("captureShade").size(), 1u);
  EXPECT_TRUE(grown.x0 <= 80 && grown.x1 >= 120);  // room for the next few frames
  for (float r : {12.5f, 13.0f, 11.0f}) {
    frame(pulse(r));
    EXPECT_EQ(callsOf("coverFromShade").size(), 1u) << r;
    EXPECT_TRUE(callsOf("captureShade").empty()) << r;
    auto fills = callsOf("blendRoundRect");
    ASSERT_EQ(fills.size(), 1u) << r;  // the dot alone, not the card under it
    EXPECT_EQ(fills[0].colours, std::vector<argb>{0x806366F1});
  }
  // The card changes too: nothing kept stands for it.
  frame(pulse(12, 0xFFF0F0F0));
  EXPECT_TRUE(callsOf("coverFromShade").empty());
  c.forget();
  frame(pulse(12));
  frame(pulse(13));
  frame(pulse(14));
  frame(pulse(13));
  EXPECT_EQ(callsOf("coverFromShade").size(), 1u);
  c.forget();
  frame(pulse(12));
  EXPECT_TRUE(callsOf("coverFromShade").empty());
}

// Under one part, a call that changes every other frame before one that changes every frame: the
// copy kept from the first serves throughout, rather than a copy made again every other frame.
TEST_F(RetainedFrame, AKeptCopyIsNotMadeAgainForACallThatOnlyRests) {
  auto scene = [&](int f) {
    return [=, this] {
      c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 400, 300);
      c.fillRect(0xFF000000 | argb(f * 7), 380, 280, 10, 10);  // far away, every frame
      c.fillRRect(0xFFFFFFFF, 20, 20, 200, 120, 12);
      c.circle(0x406366F1, 100, 60, 10 + float(f / 2 % 3));    // every other frame
      c.circle(0x8010B981, 100, 60, 4 + float(f % 3));          // every frame
    };
  };
  int captures = 0;
  for (int f = 1; f <= 24; ++f) {
    frame(scene(f));
    if (f > 4) captures += int(callsOf("captureShade").size());
  }
  EXPECT_LE(captures, 1);
}

// The part's first changed call is itself an opaque cover: nothing under it has been drawn when
// it comes, so nothing may be kept there, or a later part starts from what the surface held
// before.
TEST_F(RetainedFrame, NothingIsKeptWhereNothingUnderTheChangeWasDrawn) {
  auto scene = [&](int f) {
    return [=, this] {
      c.fillRect(0xFFF0F0F0, 0, 0, 400, 300);
      c.fillRect(0xFF000000 | argb(f * 40), 380, 280, 10, 10);  // changes every frame, far away
      if (f <= 2) c.fillRect(0xFF00FF00, 100, 100, 10, 10);      // under the cover, gone at 3
      if (f <= 3) c.fillRect(0xFFFF0000, 60, 60, 140, 140);      // the cover, gone at 4
      if (f >= 5) c.fillRect(0x800000FF, 100, 100, 8, 8);        // a mark where the cover was
    };
  };
  for (int f = 1; f <= 5; ++f) {
    frame(scene(f));
    for (const auto& copy : callsOf("coverFromShade")) {
      EXPECT_TRUE(copy.clip.X >= 300 && copy.clip.Y >= 200) << "frame " << f << ": a copy at " << copy.clip.X;
    }
  }
}

// A sheet over a still page: the page under the scrim is drawn once, then copied back with the
// scrim blended on it in the same pass while the calls before the scrim stay the same; a change
// under it, or a forgotten past, draws it again.
TEST_F(RetainedFrame, ThePageUnderAScrimIsCopiedBackWhileItStaysTheSame) {
  auto withSheet = [&](argb dot, float scrimAlpha, float sheetY) {
    return [=, this] {
      page(c, dot);
      c.fade = scrimAlpha;
      c.scrim(0x80000000, 0, 0, 400, 300);
      c.fade = 1;
      c.fillRRect(0xFFFFFFFF, 100, sheetY, 200, 100, 12);
    };
  };
  frame(withSheet(0xFF6366F1, 0.5f, 120));
  EXPECT_EQ(callsOf("captureShade").size(), 1u);
  EXPECT_EQ(callsOf("drawString").size(), 1u);

  frame(withSheet(0xFF6366F1, 0.75f, 110));  // the scrim darkens, the sheet rises: all changes
  ASSERT_EQ(callsOf("coverFromShade").size(), 1u);
  EXPECT_EQ(callsOf("coverFromShade")[0].colours, std::vector<argb>{0x60000000});  // 0x80 × 0.75
  EXPECT_TRUE(callsOf("drawString").empty() && callsOf("coverOpaque").empty());
  EXPECT_TRUE(callsOf("blendColour").empty());      // the scrim went with the copy
  EXPECT_EQ(callsOf("blendRoundRect").size(), 1u);  // the sheet

  frame(withSheet(0xFF10B981, 0.75f, 110));  // the dot under the scrim changes
  EXPECT_TRUE(callsOf("coverFromShade").empty());

  c.forget();
  frame(withSheet(0xFF10B981, 0.75f, 110));
  EXPECT_TRUE(callsOf("coverFromShade").empty());
  EXPECT_EQ(callsOf("captureShade").size(), 1u);
  EXPECT_EQ(callsOf("drawString").size(), 1u);
}

TEST_F(RetainedFrame, ACallMoreOrLessChangesOnlyItsOwnPlace) {
  auto base = [&] { page(c, 0xFF6366F1); };
  auto ring = [&] { c.fillRect(0xFF000000, 200, 200, 10, 10); };
  frame(base);
  pixelRect got = frame([&] {
    base();
    ring();  // a focus ring drawn last, say
  });
  EXPECT_TRUE(got.x0 >= 195 && got.x1 <= 215 && got.y0 >= 195 && got.y1 <= 215);
  got = frame(base);  // and gone again
  EXPECT_TRUE(got.x0 >= 195 && got.x1 <= 215 && got.y0 >= 195 && got.y1 <= 215);
  got = frame([&] {
    c.backdrop(0xFFEEF1F6, 0x296366F1, 0x1AEC4899, 400, 300);
    c.fillRect(0xFF000000, 10, 280, 5, 5);  // one more call near the start
    c.shadow(0x30000000, 20, 20, 200, 120, 12, 16, 4);
    c.fillRRect(0xFFFFFFFF, 20, 20, 200, 120, 12);
    std::uint32_t st = c.save();
    c.translate(0, 0);
    c.circle(0xFF6366F1, 100, 60, 10);
    c.restore(st);
    c.text("余额", false, false, 0xFF000000, 1, 300, 250, 80, 20, 13);
  });
  EXPECT_TRUE(got.x0 >= 5 && got.x1 <= 20 && got.y0 >= 275 && got.y1 <= 290) << got.x0 << " " << got.y0;
}

TEST_F(RetainedFrame, AnUnknownPastIsDrawnWhole) {
  auto base = [&] { page(c, 0xFF6366F1); };
  frame(base);
  c.forget();  // a new back buffer
  EXPECT_EQ(frame(base), all);
  EXPECT_EQ(frame(base, 1.5f), all);  // another scale
  recording::clear();
  c.begin(s.dc(), 1.5f, 300, 300);  // another size
  base();
  EXPECT_EQ(c.end(), (pixelRect{0, 0, 300, 300}));
  // A change over most of the surface is drawn whole, without a cut.
  frame(base);
  EXPECT_EQ(frame([&] {
              page(c, 0xFF6366F1);
              c.fillRect(0x20000000, 0, 0, 400, 290);
            }),
            all);
  EXPECT_TRUE(callsOf("setClipRect").empty());
}

TEST_F(RetainedFrame, APassDrawnAgainLeavesNothingOfTheFirst) {
  frame([&] { page(c, 0xFF6366F1); });
  pixelRect got = frame([&] {
    page(c, 0xFF000000);  // the pass that is dropped
    c.restartFrame();
    page(c, 0xFF6366F1);
  });
  EXPECT_TRUE(got.empty());
}

TEST(RetainedShadow, WholeUnderAMoveStretchedUnderAZoomTilesInARoundedClipAndDroppedOnAScaleChange) {
  testing::surface s(400, 300);
  canvas c = newCanvas();
  c.begin(s.dc(), 1, 400, 300);
  recording::clear();
  c.translate(0.4f, 10);
  c.shadow(0xFF000000, 50, 60, 100, 80, 16, 26, 10);
  // Box (−6, 14, 212, 192) moved by (0.4, 10), rounded: one blend, unstretched.
  auto blends = callsOf("blendShade");
  ASSERT_EQ(blends.size(), 1u);
  EXPECT_EQ(blends[0].args, (std::vector<float>{-6, 24, 212, 192, 255}));
  EXPECT_TRUE(callsOf("drawImage").empty());
  c.fade = 0.5f;  // the same bitmap, fainter: 255 × 0.5 → 128 of 240
  c.shadow(0xFF000000, 50, 60, 100, 80, 16, 26, 10);
  c.fade = 1;
  EXPECT_EQ(callsOf("blendShade").back().args.back(), 136);
  EXPECT_EQ(callsOf("createShade").size(), 1u);
  // Zooming: the same bitmap stretched over the box scaled about the origin.
  c.scaleAbout(0, 0, 0.5f);
  c.shadow(0xFF000000, 50, 60, 100, 80, 16, 26, 10);
  EXPECT_TRUE(callsOf("drawImage").empty());
  EXPECT_EQ(callsOf("createShade").size(), 1u);
  ASSERT_EQ(callsOf("blendShadeScaled").size(), 1u);
  EXPECT_EQ(callsOf("blendShadeScaled")[0].args, (std::vector<float>{-3, 17, 106, 96, 255}));
  // Under a rounded clip: the nine tiles.
  c.clipRRect(0, 0, 400, 300, 8);
  c.shadow(0xFF000000, 50, 60, 100, 80, 16, 26, 10);
  EXPECT_EQ(callsOf("drawImage").size(), 8u);
  c.end();
  c.begin(s.dc(), 2, 400, 300);
  EXPECT_TRUE(c.shades.empty());
  EXPECT_EQ(recording::alive("shade"), 0);
  c.end();
}

}  // namespace
}  // namespace veltrania

namespace veltrania {
namespace {

// Bitmaps made once must stay few: a text gliding by fractions of a pixel reuses a handful, a
// shadow too large for one is made where it shows each time, and GDI keeps to a whole-pixel clip
// exactly.
TEST(RetainedBitmaps, GlidesReuseAFewTooLargeIsMadeInPlaceAndPlainClipsAreExact) {
  testing::surface s(400, 300);
  canvas c = newCanvas();
  c.begin(s.dc(), 1, 400, 300);
  recording::clear();
  for (int frame = 0; frame < 40; ++frame) {
    std::uint32_t st = c.save();
    c.translate(0, -0.37f * float(frame));
    c.fillRRect(0xFFFFFFFF, 20, 20, 300, 200, 22);
    c.text("余额", false, false, 0xFF000000, 1, 40, 40, 80, 20, 13);
    c.restore(st);
  }
  EXPECT_LE(c.texts.size(), 5u);
  // A text fading in is one bitmap, blended fainter, not one per step of the fade.
  recording::clear();
  for (int step = 1; step <= 20; ++step) {
    c.fade = float(step) / 20;
    c.text("余额", false, false, 0xFF000000, 1, 40, 40, 80, 20, 13);
  }
  c.fade = 1;
  EXPECT_LE(callsOf("textShade").size(), 1u);
  // Recorded as the text it shows, in the colour it shows in.
  ASSERT_EQ(callsOf("drawString").size(), 20u);
  EXPECT_EQ(callsOf("drawString")[9].colours, std::vector<argb>{0x80000000});  // 255 × 0.5
  EXPECT_EQ(callsOf("drawString")[19].colours, std::vector<argb>{0xFF000000});

  recording::clear();
  c.shadow(0x30000000, 0, 0, 1300, 18000, 24, 24, 8);
  c.fillRRect(0xFFFFFFFF, 0, 0, 1300, 18000, 24);
  EXPECT_TRUE(callsOf("createShade").empty());
  EXPECT_TRUE(callsOf("drawImage").empty());
  EXPECT_EQ(callsOf("blendShadow").size(), 1u);
  EXPECT_EQ(callsOf("blendRoundRect").size(), 1u);  // a fill costs what it covers: never a bitmap

  recording::clear();
  std::uint32_t st = c.save();
  c.clipRect(20, 20, 100.0005f, 60);
  c.fillRRect(0xFFFFFFFF, 0, 0, 300, 200, 22);
  c.restore(st);
  ASSERT_EQ(callsOf("blendRoundRect").size(), 1u);
  EXPECT_EQ(callsOf("blendRoundRect")[0].clip.X + callsOf("blendRoundRect")[0].clip.W, 120);
  c.end();
}

}  // namespace
}  // namespace veltrania
