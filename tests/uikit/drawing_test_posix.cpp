// What the toolkit draws, read from the recording backend: button looks and layout, the theme-only
// touches of the surfaces, the progress fill, the toast's fade, the page's entrance moves and the
// rows of a long list that are drawn.
// The recording measures a CJK character 1 em wide, anything else 0.5 em, a line 1.25 em high.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "canvas/recording.h"
#include "tests/uikit/harness.h"
#include "uikit/record.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using recording::call;
using recording::callsOf;
using testing::buttonRow;
using testing::uiHarness;

// Every fill, gradients included: GDI+'s (a zooming section, a rounded clip) and GDI's.
std::vector<call> allFills() {
  std::vector<call> out;
  for (const char* op : {"fillPath", "fillRectangle", "blendColour", "blendRoundRect", "blendGradient"}) {
    for (const call& c : callsOf(op)) out.push_back(c);
  }
  return out;
}

// Fills of that one colour.
std::vector<call> fillsIn(argb colour) {
  std::vector<call> out;
  for (const call& c : allFills()) {
    if (c.colours.size() == 1 && c.colours[0] == colour) out.push_back(c);
  }
  return out;
}

std::vector<call> textsOf(const std::string& text) {
  std::vector<call> out;
  for (const call& c : callsOf("drawString")) {
    if (c.text == text) out.push_back(c);
  }
  return out;
}

bool hasCall(const std::string& op, std::vector<float> args) {
  for (const call& c : callsOf(op)) {
    if (c.args.size() >= args.size() && std::equal(args.begin(), args.end(), c.args.begin())) return true;
  }
  return false;
}

// One button at (100, 100) in a settled page, drawn again after `settle` with the pointer where
// the test put it.
class ButtonLooks : public ::testing::Test {
 protected:
  uiHarness h;
  buttonRow row;
  void draw(const btnOpts& o, float width = 120) {
    row.buttons = {{"b", o}};
    row.width = width;
    h.sections.header = [this](float, float, float) {
      for (auto& b : row.buttons) {
        if (h.u.button(b.id, 100, 100, row.width, b.opts)) ++row.clicks[b.id];
      }
      return 44.0f;
    };
    h.frame();
    h.run(1s);
  }
  void redraw() {
    recording::clear();
    h.frame();
  }
};

TEST_F(ButtonLooks, GhostAtRestIsOnlyItsLabelAndNeverMoves) {
  draw({btnGhost, "退出"});
  redraw();
  EXPECT_TRUE(allFills().empty()) << "no surface at rest";
  ASSERT_EQ(textsOf("退出").size(), 1u);
  EXPECT_EQ(textsOf("退出")[0].colours[0], lightTheme.textSub);
  rectF resting = textsOf("退出")[0].box;
  h.moveTo("b");
  h.press();
  h.run(1s);
  redraw();
  EXPECT_TRUE(callsOf("scaleWorldTransform").empty());
  EXPECT_EQ(fillsIn(lightTheme.accentSoft).size(), 1u) << "hover shows the tint";
  EXPECT_EQ(textsOf("退出")[0].colours[0], lightTheme.accentText);
  ASSERT_EQ(textsOf("退出").size(), 1u);
  EXPECT_EQ(textsOf("退出")[0].box.X, resting.X);
  EXPECT_EQ(textsOf("退出")[0].box.Y, resting.Y);
}

TEST_F(ButtonLooks, PressedPrimarySinksShrinksAndDarkens) {
  h.u.scale = 1.5f;
  draw({btnPrimary, "安装"});
  h.moveTo("b");
  h.press();
  h.run(1s);
  redraw();
  // Lift 2 removed, press 3 added: 1 logical pixel down; 97 % about the centre.
  EXPECT_TRUE(hasCall("translateWorldTransform", {0, 1.5f}));
  EXPECT_TRUE(hasCall("translateWorldTransform", {100 + 60, 100 + 33}));
  EXPECT_TRUE(hasCall("scaleWorldTransform", {0.97f, 0.97f}));
  EXPECT_EQ(fillsIn(0x38312E81).size(), 1u) << "indigo overlay at 22 %";
  EXPECT_EQ(fillsIn(lightTheme.accent).size(), 1u);
  h.release();
  h.frame();
  EXPECT_EQ(row.clicks["b"], 1);
}

TEST_F(ButtonLooks, DisabledDrawsAtHalfOpacity) {
  draw({btnPrimary, "应用", iconCheck, true, false, false, true});
  redraw();
  EXPECT_EQ(fillsIn(alpha(lightTheme.accent, 0.5f)).size(), 1u);
  EXPECT_EQ(textsOf("应用").at(0).colours[0], 0x80FFFFFFu);
  ASSERT_EQ(callsOf("drawPath").size(), 1u);
  EXPECT_EQ(callsOf("drawPath")[0].colours[0], 0x80FFFFFFu);
}

TEST_F(ButtonLooks, LabelIsCentredAtItsNaturalWidthAndCutWhenNarrower) {
  // "安装 Codex" at 14 px: two CJK characters and six others, 28 + 42 = 70 wide, 17.5 high.
  struct {
    bool icon;
    float width;  // 0: btnWidth
    float labelX, labelW;
  } cases[] = {
      {false, 0, 100 + 20, 70 + 20},  // a label that fits may run into the padding
      {true, 0, 100 + 20 + 16 + 6, 70 + 20},
      {false, 200, 100 + 65, 70 + 20},
      {false, 80, 100 + 20, 40 + 1},          // room 80 − 40: cut
      {true, 100, 100 + 20 + 22, 38 + 1},     // room 100 − 40 − 22
  };
  for (const auto& k : cases) {
    btnOpts o{btnPrimary, "安装 Codex", iconDownload, k.icon};
    float natural = 0;
    h.u.c.begin(h.dc(), 1);
    natural = h.u.btnWidth(o);
    h.u.c.end();
    EXPECT_EQ(natural, k.icon ? 132 : 110);
    draw(o, k.width > 0 ? k.width : natural);
    redraw();
    auto label = textsOf("安装 Codex");
    ASSERT_EQ(label.size(), 1u);
    EXPECT_FLOAT_EQ(label[0].box.X, k.labelX) << k.icon << " " << k.width;
    EXPECT_FLOAT_EQ(label[0].box.W, k.labelW) << k.icon << " " << k.width;
    EXPECT_FLOAT_EQ(label[0].box.Y, 100 + (44 - 17.5f) / 2);
    if (k.icon) {
      // The icon's box (16 px) sits before the label, 6 px apart.
      auto path = callsOf("drawPath").at(0).figures.at(0).segments.at(0);
      EXPECT_FLOAT_EQ(path.v[0], k.labelX - 6 - 16 + 12 * 16.0f / 24);
    }
  }
}

TEST_F(ButtonLooks, SelectKeepsItsLabelLeftAndChevronRight) {
  for (float width : {200.0f, 320.0f}) {
    draw({btnSelect, "默认令牌", iconChevronDown, true, true}, width);
    redraw();
    EXPECT_FLOAT_EQ(textsOf("默认令牌").at(0).box.X, 100 + 16);
    auto chevron = callsOf("drawPath").at(0);
    EXPECT_EQ(chevron.colours[0], lightTheme.textFaint);
    // Chevron strokes start at 6 of the 24-unit grid; the box is 15.5 px and ends at the padding.
    float box = 15.5f;
    EXPECT_FLOAT_EQ(chevron.figures.at(0).segments.at(0).v[0], 100 + width - 16 - box + 6 * box / 24) << width;
  }
}

TEST(Surfaces, ThemeOnlyTouches) {
  for (bool dark : {false, true}) {
    uiHarness h;
    h.dark = dark;
    h.sections.header = [&](float x, float y, float) {
      h.u.card(x, y, 300, 100, 24);
      h.u.well(false, x, y + 120, 300, 56, 18);
      return 200.0f;
    };
    h.run(1s);
    recording::clear();
    h.frame();
    const theme& t = dark ? darkTheme : lightTheme;
    bool topHighlight = false;
    for (const call& c : allFills()) topHighlight |= c.colours.at(0) == 0x0FFFFFFF;
    EXPECT_EQ(topHighlight, dark);
    bool lowerHighlight = false;
    bool innerShadow = false;
    for (const call& c : allFills()) {
      lowerHighlight |= c.colours == std::vector<argb>{0x00FFFFFF, 0xB3FFFFFF};
      innerShadow |= c.colours == std::vector<argb>{dark ? 0x360F172Au : 0x0F0F172Au, 0x000F172A};
    }
    EXPECT_EQ(lowerHighlight, !dark);
    EXPECT_TRUE(innerShadow) << dark;
    EXPECT_EQ(fillsIn(t.surface).size(), 1u);
    EXPECT_EQ(fillsIn(t.inset).size(), 1u);
  }
}

TEST(ProgressBar, FillIsDrawnOnlyWiderThanTheBarIsTall) {
  struct {
    float scale, fraction;
    float fillW;  // 0: track only
  } cases[] = {{1, 1.5f, 400}, {1, -1, 0}, {1, 0.025f, 0}, {1, 0.03f, 12}, {2, 0.02f, 0}, {2, 0.03f, 24}};
  for (const auto& k : cases) {
    uiHarness h(k.scale);
    h.sections.header = [&](float, float, float) { return h.u.progress(50, 50, 400 * k.scale, k.fraction); };
    h.run(5s);
    recording::clear();
    h.frame();
    std::vector<call> fills;
    for (const call& c : allFills()) {
      if (c.colours.size() == 2 && c.colours[1] == 0xFFEC4899) fills.push_back(c);
    }
    ASSERT_EQ(fills.size(), k.fillW > 0 ? 1u : 0u) << k.scale << " " << k.fraction;
    if (k.fillW > 0) {
      EXPECT_FLOAT_EQ(fills[0].box.W, k.fillW);
    }
    EXPECT_EQ(fillsIn(lightTheme.inset).size(), 1u) << "the track is always there";
  }
}

TEST(ToastLook, FadesInRisesAndFadesOut) {
  uiHarness h;
  h.frame();
  h.u.toast("应用成功");
  timePoint at = h.u.now;
  struct {
    duration age;
    std::uint8_t alpha;  // of the box; 0: nothing drawn
  } cases[] = {{0ms, 0}, {150ms, 223}, {300ms, 255}, {2600ms, 255}, {2750ms, 128}, {2900ms, 0}};
  float restingTop = 0;
  for (const auto& k : cases) {
    recording::clear();
    h.frame(at + k.age - h.t);
    auto box = fillsIn((argb(k.alpha) << 24) | (lightTheme.textMain & 0xFFFFFF));
    ASSERT_EQ(box.size(), k.alpha ? 1u : 0u) << k.age.count();
    if (k.age == 300ms) restingTop = box[0].box.Y;
    if (k.age == 2750ms) {
      EXPECT_FLOAT_EQ(box[0].box.Y, restingTop + 6) << "sinks as it fades";
    }
  }
  // Resting: 24 above the bottom; 13 px text is 16.25 high, plus 11 above and below.
  EXPECT_FLOAT_EQ(restingTop, 780 - 24 - (16.25f + 22));
}

TEST(ToastLook, LongMessagesWrapWithinTheWindow) {
  struct {
    float w, wrapAt;
  } cases[] = {{1000, 560}, {500, 452}};
  for (const auto& k : cases) {
    uiHarness h(1, int(k.w));
    h.frame();
    h.u.toast(std::string(200, 'x'));
    recording::clear();
    h.frame(100ms);
    auto measured = callsOf("measureString");
    ASSERT_FALSE(measured.empty());
    EXPECT_FLOAT_EQ(measured.back().args[2], k.wrapAt) << k.w;
    auto text = textsOf(std::string(200, 'x'));
    ASSERT_EQ(text.size(), 1u);
    EXPECT_GT(text[0].args[3], 16.25f * 2) << "several lines";
  }
}

TEST(Scrollbar, ShownOnlyForTallPagesWithTheThumbAtTheScrollPosition) {
  uiHarness h;
  h.h = 400;
  float content = 0;
  h.sections.header = [&](float, float, float) { return content; };
  argb thumb = alpha(lightTheme.textSub, 0.35f);
  content = 400 - 26 - 22 - 22 - 40;  // exactly the window
  h.run(1s);
  recording::clear();
  h.frame();
  EXPECT_TRUE(fillsIn(thumb).empty());
  content = 1600 - 110;  // page of 1600
  h.frame();
  h.u.wheel(-600);
  h.run(2s);
  recording::clear();
  h.frame();
  auto bar = fillsIn(thumb);
  ASSERT_EQ(bar.size(), 1u);
  float len = 400 * (400 - 16) / 1600.0f;
  EXPECT_FLOAT_EQ(bar[0].box.H, len);
  EXPECT_FLOAT_EQ(bar[0].box.X, 1000 - 9);
  EXPECT_FLOAT_EQ(bar[0].box.Y, 8 + (400 - 16 - len) * 600 / 1200);
}

TEST(PageEntrance, HeaderSlidesDownAndOtherSectionsZoom) {
  uiHarness h(2);
  h.sections.header = [&](float, float, float) { return 10.0f; };
  h.sections.steps = [&](float, float, float) { return 10.0f; };
  recording::clear();
  h.frame();
  // First frame, p = 0: header 12 logical pixels up; steps at 96 % about their top centre.
  EXPECT_TRUE(hasCall("translateWorldTransform", {0, -24}));
  EXPECT_TRUE(hasCall("scaleWorldTransform", {0.96f, 0.96f}));
  h.run(1s);
  recording::clear();
  h.frame();
  EXPECT_TRUE(callsOf("scaleWorldTransform").empty());
}

TEST(FocusRing, TwoPixelsOfAccentThreeOutsideTheShapeOnlyForTheKeyboard) {
  for (float scale : {1.0f, 1.5f}) {
    for (bool dark : {false, true}) {
      uiHarness h(scale);
      buttonRow row;
      row["a"];
      row.install(h);
      h.u.isDark = dark;
      h.dark = dark;
      h.settle();
      const theme& t = dark ? darkTheme : lightTheme;
      auto ring = [&] {
        std::vector<call> out;
        for (const call& c : callsOf("drawPath")) {
          if (c.colours == std::vector<argb>{t.accent}) out.push_back(c);
        }
        return out;
      };
      recording::clear();
      h.frame();
      EXPECT_TRUE(ring().empty()) << "no ring before a key";

      h.u.keyDown(key::tab, false, false);
      recording::clear();
      h.frame();
      const hit* a = h.find("a");
      ASSERT_NE(a, nullptr);
      std::vector<call> drawn = ring();
      ASSERT_EQ(drawn.size(), 1u) << scale;
      float out = 5 * scale;  // 3 apart, 2 wide
      EXPECT_FLOAT_EQ(drawn[0].args[0], 2 * scale);
      EXPECT_NEAR(drawn[0].box.X, a->x - out, 0.01);
      EXPECT_NEAR(drawn[0].box.Y, a->y - out, 0.01);
      EXPECT_NEAR(drawn[0].box.W, a->w + 2 * out, 0.01);
      EXPECT_NEAR(drawn[0].box.H, a->h + 2 * out, 0.01);
      // Its corners follow the button's (16), grown by the distance to the pen's middle.
      ASSERT_FALSE(drawn[0].figures.empty());
      const recording::segment& corner = drawn[0].figures[0].segments[0];
      ASSERT_EQ(corner.kind, recording::segment::arc);
      EXPECT_NEAR(corner.v[2], 2 * (16 + 4) * scale, 0.01);

      h.clickOn("a");
      recording::clear();
      h.frame();
      EXPECT_TRUE(ring().empty()) << "a click hides it";
    }
  }
}

// A long list on the page draws only the rows that show in the window, also while its section
// plays its entrance (zoomed about its top, which pulls rows from below the window into it) and as
// the page scrolls. The same frames drawn with every row are the reference: a row that lands in the
// window there is drawn here too, and at most one more at either end.
TEST(ListRows, EveryRowThatShowsIsDrawnAndFewMore) {
  // Short rows in a tall window: the zoom pulls in more rows than one.
  constexpr std::size_t count = 300;
  constexpr float rowH = 16, pitch = 20;
  struct drawn {
    std::vector<std::vector<argb>> rows;  // per frame, the rows drawn (each fill's colour is its number)
    nlohmann::json record;                // the last frame's
  };
  auto draw = [&](bool every) {
    uiHarness h(1, 1000, 2000);
    h.accountShown = true;
    h.sections.accountRow = [&](float x, float y, float w) {
      rowSpan shown = every ? rowSpan{0, count} : h.u.rowsInView("rows", count, y, rowH, pitch, 0);
      for (std::size_t i = shown.first; i < shown.end; ++i) {
        h.u.c.fillRect(0xFF000000 | argb(i), x, y + float(i) * pitch, w, rowH);
      }
      return float(count) * pitch - (pitch - rowH);
    };
    drawn out;
    auto frame = [&] {
      recording::clear();
      h.frame();
      std::vector<argb>& rows = out.rows.emplace_back();
      for (const call& c : callsOf("blendRoundRect")) {
        if (!every || (c.box.Y < h.h && c.box.Y + c.box.H > 0)) rows.push_back(c.colours[0] & 0xFFFFFF);
      }
    };
    for (int i = 0; i < 40; ++i) frame();
    for (float delta : {-700.0f, -5000.0f, 3000.0f}) {
      h.u.wheel(delta);
      for (int i = 0; i < 20; ++i) frame();
    }
    recordFrame(h.u, 1, 0, out.record);
    return out;
  };
  drawn every = draw(true), culled = draw(false);
  ASSERT_EQ(every.rows.size(), culled.rows.size());
  for (std::size_t f = 0; f < every.rows.size(); ++f) {
    const std::vector<argb>& shows = every.rows[f];
    const std::vector<argb>& rows = culled.rows[f];
    for (argb row : shows) {
      EXPECT_TRUE(std::find(rows.begin(), rows.end(), row) != rows.end())
          << "frame " << f << ": row " << row << " shows";
    }
    EXPECT_LE(rows.size(), shows.size() + 2) << "frame " << f;
  }
  EXPECT_EQ(culled.record["lists"], nlohmann::json({{"rows", count}}));
}

}  // namespace
}  // namespace veltrania
