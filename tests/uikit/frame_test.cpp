// The frame loop as a user meets it: clicks by the press-and-release rule, the modal filter,
// hit testing, scrolling, the frame clock and the animation laws. Built natively
// and for Windows, so it runs over the recording backend and over GDI+ under Wine.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/uikit/harness.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::buttonRow;
using testing::uiHarness;

class Clicks : public ::testing::Test {
 protected:
  uiHarness h;
  buttonRow row;
  void SetUp() override {
    row["a"];
    row["b"];
    row.install(h);
    h.frame();
  }
};

TEST_F(Clicks, PressAndReleaseOverOneElementClickOnceInTheNextFrame) {
  struct {
    const char* pressOn;
    const char* releaseOn;  // "" = empty space
    int clicksA, clicksB;
  } cases[] = {{"a", "a", 1, 0}, {"b", "b", 0, 1}, {"a", "b", 0, 0}, {"a", "", 0, 0}, {"", "a", 0, 0}};
  for (const auto& k : cases) {
    row.clicks.clear();
    if (*k.pressOn) {
      h.moveTo(k.pressOn);
    } else {
      h.u.mouseMove(900, 700);
    }
    h.press();
    if (*k.releaseOn) {
      h.moveTo(k.releaseOn);
    } else {
      h.u.mouseMove(900, 700);
    }
    h.release();
    EXPECT_TRUE(row.clicks.empty()) << "nothing happens before the next frame";
    h.frame();
    EXPECT_EQ(row.clicks["a"], k.clicksA) << k.pressOn << " → " << k.releaseOn;
    EXPECT_EQ(row.clicks["b"], k.clicksB) << k.pressOn << " → " << k.releaseOn;
    h.frame();
    EXPECT_EQ(row.clicks["a"], k.clicksA) << "a click is consumed once";
    EXPECT_EQ(row.clicks["b"], k.clicksB);
  }
}

TEST_F(Clicks, LostCaptureEndsThePressWithoutAClick) {
  h.moveTo("a");
  h.press();
  ASSERT_TRUE(h.u.pressed("a"));
  int before = h.invalidations;
  h.u.captureLost();
  EXPECT_FALSE(h.u.pressed("a"));
  EXPECT_EQ(h.invalidations, before + 1) << "drawn unpressed at once";
  h.release();
  h.frame();
  EXPECT_TRUE(row.clicks.empty());
  h.u.captureLost();  // after the release: nothing to end
  EXPECT_EQ(h.invalidations, before + 2);
}

TEST_F(Clicks, ReleaseCountsAgainstTheLayoutUnderThePointerAtThatMoment) {
  h.moveTo("a");
  h.press();
  // While the button is held, a frame moves "b" to where "a" was.
  std::swap(row.buttons[0], row.buttons[1]);
  h.frame();
  h.u.mouseMove(h.u.mx, h.u.my);
  EXPECT_EQ(h.u.hot, "b");
  h.release();
  h.frame();
  EXPECT_TRUE(row.clicks.empty());
}

TEST_F(Clicks, ClickThatNoElementClaimsIsGoneAfterOneFrame) {
  h.clickOn("a");
  row["a"].shown = false;
  h.frame();
  row["a"].shown = true;
  h.frame();
  h.frame();
  EXPECT_EQ(row.clicks["a"], 0);
}

TEST_F(Clicks, PressLookFollowsThePointerOffAndBackOn) {
  h.moveTo("a");
  h.press();
  h.frame();
  EXPECT_TRUE(h.u.pressed("a"));
  h.run(500ms);
  EXPECT_EQ(h.u.anim("a#p").v, 1);
  h.moveTo("b");
  EXPECT_FALSE(h.u.pressed("a"));
  EXPECT_FALSE(h.u.pressed("b")) << "b was not the element pressed";
  h.run(500ms);
  EXPECT_EQ(h.u.anim("a#p").v, 0);
  h.moveTo("a");
  EXPECT_TRUE(h.u.pressed("a"));
}

TEST_F(Clicks, DisabledButtonRecordsNoRectangleAndNeverClicks) {
  row["a"].opts.disabled = true;
  h.frame();
  EXPECT_EQ(h.find("a"), nullptr);
  ASSERT_NE(h.find("b"), nullptr);
  // Where "a" is drawn, the pointer finds nothing: no hover, no hand.
  h.u.mouseMove(h.find("b")->x - 10 - 60, h.find("b")->y + 5);
  EXPECT_EQ(h.u.hot, "");
  EXPECT_FALSE(h.u.wantsHand());
  h.press();
  h.release();
  h.u.click = "a";  // even a click that names it
  h.frame();
  EXPECT_EQ(row.clicks["a"], 0);
  EXPECT_EQ(h.u.anim("a#h").v, 0);
  EXPECT_EQ(h.u.anim("a#p").v, 0);
}

TEST_F(Clicks, ModalWindowKeepsOnlyThePickersClicks) {
  std::string seen;
  h.sections.steps = [&](float, float, float) {
    seen = h.u.click;
    return 0.0f;
  };
  h.u.pick.open = true;
  struct {
    std::string click;
    bool survives;
  } cases[] = {{"a", false}, {"pick:3", true}, {"pick:scrim", true}, {"pick:", true}, {"pick", false}, {"row:7", false}};
  for (const auto& k : cases) {
    h.u.pick.open = true;  // a click on the scrim closes it
    h.u.click = k.click;
    h.frame();
    EXPECT_EQ(seen, k.survives ? k.click : "") << k.click;
    EXPECT_EQ(h.u.click, "") << "dropped at the end of the frame either way";
  }
  EXPECT_EQ(row.clicks["a"], 0);
  // A page button under the scrim does not report its own click while modal.
  h.u.pick.open = true;
  h.moveTo("a");
  h.press();
  h.release();
  h.frame();
  EXPECT_EQ(row.clicks["a"], 0);
  h.u.pick.open = false;
  h.frame();
  h.clickOn("a");
  h.frame();
  EXPECT_EQ(row.clicks["a"], 1);
}

TEST(HitTest, LatestRectangleWinsAndTheCursorFollowsIt) {
  uiHarness h;
  h.sections.header = [&](float, float, float) {
    h.u.area("row:1", 100, 100, 400, 60, false);
    h.u.area("group:1", 300, 110, 100, 40, true);
    return 60.0f;
  };
  h.frame();
  struct {
    float x, y;
    const char* hot;
    bool hand;
  } cases[] = {{150, 130, "row:1", false}, {350, 130, "group:1", true}, {300, 110, "group:1", true},
               {400, 130, "row:1", false}, {99, 130, "", false},        {150, 160, "", false}};
  for (const auto& k : cases) {
    h.u.mouseMove(k.x, k.y);
    EXPECT_EQ(h.u.hot, k.hot) << k.x << "," << k.y;
    EXPECT_EQ(h.u.wantsHand(), k.hand) << k.x << "," << k.y;
  }
  // Moving within one element asks for no frame; changing element does, and so does leaving.
  h.u.mouseMove(150, 130);
  int before = h.invalidations;
  h.u.mouseMove(160, 131);
  EXPECT_EQ(h.invalidations, before);
  h.u.mouseMove(350, 130);
  EXPECT_EQ(h.invalidations, before + 1);
  h.u.mouseLeave();
  EXPECT_EQ(h.u.hot, "");
  EXPECT_EQ(h.invalidations, before + 2);
}

TEST(HitTest, NothingOutsideTheClientAreaIsHit) {
  uiHarness h;
  int clicks = 0;
  h.sections.header = [&](float, float, float) {
    h.u.area("wide", -500, 100, 3000, 50, true);  // reaches past both edges of the window
    if (h.u.clicked("wide")) ++clicks;
    return 60.0f;
  };
  h.frame();
  struct {
    float x, y;
    const char* hot;
  } cases[] = {{500, 120, "wide"}, {0, 120, "wide"}, {999, 120, "wide"}, {1000, 120, ""}, {-1, 120, ""}, {1500, 120, ""}};
  for (const auto& k : cases) {
    h.u.mouseMove(k.x, k.y);
    EXPECT_EQ(h.u.hot, k.hot) << k.x;
    EXPECT_EQ(h.u.wantsHand(), *k.hot != 0) << k.x;
  }
  // A captured press released past the edge, over the part no one sees, clicks nothing.
  h.u.mouseMove(500, 120);
  h.press();
  h.u.mouseMove(1200, 120);
  h.release();
  h.frame();
  EXPECT_EQ(clicks, 0);
}

TEST(HitTest, LayoutMovingUnderAStillPointerKeepsFramesComing) {
  uiHarness h;
  float buttonY = 300;
  h.sections.header = [&](float, float, float) {
    h.u.area("b", 100, buttonY, 200, 40, true);
    return 400.0f;
  };
  h.settle();
  h.u.mouseMove(150, 120);
  ASSERT_EQ(h.u.hot, "");
  buttonY = 100;  // something above it went away: the button slides under the pointer
  h.frame();
  EXPECT_EQ(h.u.hot, "b");
  EXPECT_TRUE(h.u.animating) << "a frame follows to draw it hovered";
  h.frame();
  EXPECT_FALSE(h.u.animating) << "and then the page rests";
}

TEST(HitTest, PageRectanglesMoveWithTheScroll) {
  uiHarness h;
  h.h = 400;
  h.sections.header = [&](float x, float y, float) {
    h.u.area("top", x, y, 100, 40, true);
    return 1000.0f;
  };
  h.frame();
  h.u.mouseMove(500, 10);
  h.u.wheel(-200);
  h.run(1s);
  ASSERT_EQ(h.u.scroll, 200);
  ASSERT_NE(h.find("top"), nullptr);
  EXPECT_EQ(h.find("top")->y, 26 - 200);
}

TEST(Scroll, WheelStaysWithinTheContent) {
  uiHarness h;
  float contentH = 0;
  h.sections.header = [&](float, float, float) { return contentH; };
  h.u.mouseMove(500, 300);

  // Shorter than the window: nothing to scroll.
  contentH = 300;
  h.frame();
  h.u.wheel(-80);
  EXPECT_EQ(h.u.scrollTo, 0);

  // Taller: the wheel moves the target, clamped at both ends; the view glides after it.
  contentH = 2000;  // page: 26 + 2000 + 22 + 22 + 40 = 2110
  h.frame();
  float maxScroll = 2110 - 780;
  struct {
    float delta, want;
  } steps[] = {{-80, 80}, {-80, 160}, {160, 0}, {80, 0}, {-5000, maxScroll}, {-80, maxScroll}};
  for (const auto& s : steps) {
    h.u.wheel(s.delta);
    EXPECT_EQ(h.u.scrollTo, s.want) << s.delta;
  }
  h.frame();
  EXPECT_GT(h.u.scroll, 0);
  EXPECT_LT(h.u.scroll, maxScroll);
  EXPECT_TRUE(h.u.animating);
  h.run(2s);
  EXPECT_EQ(h.u.scroll, maxScroll);
  EXPECT_FALSE(h.u.animating);

  // The window grows while scrolled to the bottom: the target comes back in the next frame.
  h.h = 1200;
  h.frame();
  EXPECT_EQ(h.u.scrollTo, 2110 - 1200);
  EXPECT_GT(h.u.scroll, 2110 - 1200) << "the view glides there";
  h.run(2s);
  EXPECT_EQ(h.u.scroll, 2110 - 1200);
}

TEST(Scroll, ADpiChangeKeepsThePagePut) {
  uiHarness h;
  h.sections.header = [&](float, float, float) { return 3000 * h.u.scale; };
  h.frame();
  h.u.mouseMove(500, 300);
  h.u.wheel(-400);
  h.run(2s);
  ASSERT_EQ(h.u.scroll, 400);
  h.u.rescale(1.5f);
  EXPECT_EQ(h.u.scale, 1.5f);
  EXPECT_EQ(h.u.scroll, 600);
  EXPECT_EQ(h.u.scrollTo, 600);
  h.frame();
  EXPECT_FALSE(h.u.animating) << "no glide: the same place on the page";
}

TEST(FrameClock, FirstFrameAndClampedSteps) {
  uiHarness h;
  h.frame(0ms);
  EXPECT_EQ(h.u.start, h.t);
  EXPECT_EQ(h.u.dt, 16ms);
  struct {
    duration step, dt;
  } cases[] = {{10ms, 10ms}, {50ms, 50ms}, {5s, 50ms}, {-5ms, 0ms}, {33ms, 33ms}};
  for (const auto& k : cases) {
    h.frame(k.step);
    EXPECT_EQ(h.u.dt, k.dt) << k.step.count();
    EXPECT_EQ(h.u.last, h.t);
  }
  EXPECT_EQ(h.u.start + 10ms + 50ms + 5s - 5ms + 33ms, h.t) << "start stays at the first frame";
}

TEST(Anim, SmoothingLawStepsAndSnaps) {
  uiHarness h;
  h.frame();
  struct {
    float v, target;
    duration dt, tau;
    float want;
    bool animating;
  } cases[] = {
      {0, 1, 16ms, 140ms, float(1 - std::exp(-16.0 / 140)), true},
      {0, 1, 50ms, 70ms, float(1 - std::exp(-50.0 / 70)), true},
      {1, 0, 16ms, 90ms, float(std::exp(-16.0 / 90)), true},
      {0.99f, 1, 16ms, 70ms, 1 - 0.01f * float(std::exp(-16.0 / 70)), true},
      {0.998f, 1, 16ms, 70ms, 1, false},    // would land 0.0016 short: snaps
      {500, 500.002f, 16ms, 90ms, 500.002f, false},
      {0.5f, 0.5f, 16ms, 140ms, 0.5f, false},  // already there: nothing moves
      {0, 1, 0ms, 140ms, 0, true},             // no time passed: still on its way
  };
  for (const auto& k : cases) {
    h.u.dt = k.dt;
    h.u.animating = false;
    anim a{k.v};
    float got = a.to(h.u, k.tau, k.target);
    EXPECT_FLOAT_EQ(got, k.want) << k.v << " → " << k.target;
    EXPECT_EQ(a.v, got);
    EXPECT_EQ(h.u.animating, k.animating) << k.v << " → " << k.target;
  }
}

TEST(Anim, AppearEasesOutAfterItsDelay) {
  uiHarness h;
  h.frame();
  timePoint since = h.u.now;
  struct {
    duration at;
    float want;
    bool animating;
  } cases[] = {{0ms, 0, true}, {100ms, 0, true}, {300ms, 0.875f, true}, {500ms, 1, false}, {2s, 1, false}};
  for (const auto& k : cases) {
    h.u.now = since + k.at;
    h.u.animating = false;
    EXPECT_FLOAT_EQ(h.u.appear(since, 100ms, 400ms), k.want) << k.at.count();
    EXPECT_EQ(h.u.animating, k.animating) << k.at.count();
  }
}

TEST(Anim, ElementsKeepTheirValuesAcrossFrames) {
  uiHarness h;
  h.u.anim("x#h").v = 0.4f;
  EXPECT_EQ(h.u.anim("x#h").v, 0.4f);
  EXPECT_EQ(h.u.anim("y#h").v, 0);
  EXPECT_EQ(h.u.anims.size(), 2u);
}

}  // namespace
}  // namespace veltrania
