// Buttons' hover shine, the progress bar and the toast, checked through the ui record on both
// platforms. What they draw is checked over the recording in drawing_test_posix.cpp.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/uikit/harness.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::buttonRow;
using testing::uiHarness;

TEST(Shine, OneShinePerArrivalRestartingWhenThePointerComesBack) {
  uiHarness h;
  buttonRow row;
  row["go"];
  row["ghost"].opts.kind = btnGhost;
  row.install(h);
  h.frame();
  h.moveTo("go");
  // The shine starts in the frame in which the hover passes half way.
  timePoint began{};
  for (int i = 0; i < 20 && h.u.sweepStart.empty(); ++i) {
    h.frame();
    began = h.u.now;
  }
  ASSERT_EQ(h.u.sweepStart.count("go"), 1u);
  EXPECT_EQ(h.u.sweepStart["go"], began);
  EXPECT_GT(h.u.anim("go#h").v, 0.5f);

  // It runs to the end although the pointer leaves half way.
  h.run(400ms);
  h.u.mouseLeave();
  h.frame();
  EXPECT_TRUE(h.u.animating);
  h.run(1s);
  EXPECT_EQ(h.u.anim("go#h").v, 0);
  EXPECT_FALSE(h.u.animating) << "the shine is over after 900 ms and the hover has settled";
  EXPECT_EQ(h.u.sweepStart["go"], began);

  // Back on: a new shine; off and on again before it ends: it starts over.
  h.moveTo("go");
  h.run(200ms);
  timePoint second = h.u.sweepStart["go"];
  EXPECT_GT(second, began);
  h.u.mouseLeave();
  h.run(200ms);
  h.moveTo("go");
  h.run(200ms);
  EXPECT_GT(h.u.sweepStart["go"], second);

  // Only primary-style buttons shine, and only those hovered are remembered.
  h.moveTo("ghost");
  h.run(300ms);
  EXPECT_EQ(h.u.sweepStart.count("ghost"), 0u);
  EXPECT_EQ(h.u.sweepOn.count("ghost"), 0u);
}

class Toast : public ::testing::Test {
 protected:
  uiHarness h;
  void SetUp() override { h.frame(); }
};

TEST_F(Toast, LivesTwoPointNineSecondsFromItsLastCall) {
  h.u.toast("配置已写入");
  timePoint first = h.u.now;
  h.frame();
  EXPECT_TRUE(h.u.animating) << "a toast keeps frames coming";
  h.run(1s);
  h.u.toast("已退出登录");
  EXPECT_EQ(h.u.toastMsg, "已退出登录");
  EXPECT_EQ(h.u.toastAt, h.u.now);
  EXPECT_GT(h.u.toastAt, first + 900ms);
  timePoint second = h.u.toastAt;
  // Still there at 2.9 s from the second call (2.9 s from the first has passed), gone after.
  h.frame(second + 2900ms - h.t);
  EXPECT_EQ(h.u.toastMsg, "已退出登录");
  h.frame(1ms);
  EXPECT_EQ(h.u.toastMsg, "");
  h.frame();
  EXPECT_FALSE(h.u.animating);
}

TEST(Progress, FractionIsClampedAndTheFillGlides) {
  struct {
    float fraction, settles;
  } cases[] = {{1.5f, 1}, {-0.5f, 0}, {0.25f, 0.25f}, {NAN, 0}, {INFINITY, 1}};
  for (const auto& k : cases) {
    uiHarness h;
    h.u.prog.v = 0.5f;
    h.sections.header = [&](float x, float y, float) { return h.u.progress(x, y, 400, k.fraction); };
    h.frame();
    EXPECT_GT(h.u.prog.v, std::min(0.5f, k.settles) - 0.001f);
    EXPECT_LT(h.u.prog.v, std::max(0.5f, k.settles) + 0.001f);
    h.run(2500ms, 50ms);  // the longest step a frame takes
    EXPECT_EQ(h.u.prog.v, k.settles) << k.fraction;
  }
}

TEST(Progress, ShimmerIsAmbientAndOnlyWhileFocused) {
  uiHarness h;
  float fraction = 0.5f;
  h.sections.header = [&](float x, float y, float) { return h.u.progress(x, y, 400, fraction); };
  h.u.prog.v = 0.5f;
  h.run(1s);
  EXPECT_TRUE(h.u.decor);
  EXPECT_FALSE(h.u.animating) << "a settled bar only shimmers";
  h.u.focused = false;
  h.frame();
  EXPECT_FALSE(h.u.decor);
  // A fill no wider than the bar is tall is not drawn, and so does not shimmer either.
  h.u.focused = true;
  fraction = 0.02f;  // 8 px of 400
  h.run(3s);
  EXPECT_FALSE(h.u.decor);
}

}  // namespace
}  // namespace veltrania
