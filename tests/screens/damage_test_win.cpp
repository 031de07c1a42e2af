// A frame drawn only where it changed must leave the same pixels as the frame drawn whole: two
// windows get the same input frame after frame, one drawn as the window draws (on top of its
// previous frame, inside the changed rectangle), the other whole every time, and every pixel is
// compared after each frame.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/screens/harness.h"
#include "tests/support/demo.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;

constexpr int width = 1000, height = 780;

class twoWindows {
 public:
  explicit twoWindows(float scale) : part(scale, width, height, true), whole(scale, width, height, true) {
    part.u.c.retained = true;
    whole.u.c.retained = true;
  }
  testing::screenHarness part, whole;
  int framesCut = 0;  // frames drawn inside a rectangle smaller than the window

  // The same to both.
  void both(const std::function<void(testing::screenHarness&)>& fn) {
    fn(part);
    fn(whole);
  }
  // One frame `step` later in both; false (with a failure) when a pixel differs.
  bool frame(std::chrono::milliseconds step, const std::string& what) {
    pixelRect changed = draw(part, step, false);
    draw(whole, step, true);
    if (!changed.empty() && !(changed == pixelRect{0, 0, width, height})) ++framesCut;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (part.target().rgb(x, y) != whole.target().rgb(x, y)) {
          ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") differs: " << std::hex
                        << part.target().rgb(x, y) << " drawn in part, " << whole.target().rgb(x, y)
                        << " whole; the frame changed " << std::dec << changed.x0 << "," << changed.y0 << " – "
                        << changed.x1 << "," << changed.y1;
          return false;
        }
      }
    }
    return true;
  }
  bool frames(int n, std::chrono::milliseconds step, const std::string& what) {
    for (int i = 0; i < n; ++i) {
      if (!frame(step, what + " #" + std::to_string(i))) return false;
    }
    return true;
  }

 private:
  static pixelRect draw(testing::screenHarness& h, std::chrono::milliseconds step, bool forget) {
    h.t += step;
    h.u.w = float(width);
    h.u.h = float(height);
    if (forget) h.u.c.forget();
    h.u.c.begin(h.dc(), h.u.scale, width, height);
    h.draw(h.t);
    return h.u.c.end();
  }
};

struct sequence {
  const char* name;
  float scale;
  bool dark;
};

class DrawnWhereChanged : public ::testing::TestWithParam<sequence> {};

TEST_P(DrawnWhereChanged, EveryPixelAsIfDrawnWhole) {
  const sequence& seq = GetParam();
  auto w = std::make_unique<twoWindows>(seq.scale);
  twoWindows& two = *w;
  helperState fresh = testing::machine(false, false);
  two.both([&](testing::screenHarness& h) { h.publish(fresh, seq.dark); });
  ASSERT_TRUE(two.frames(20, 100ms, "entrance"));

  // The active step's halo pulses.
  ASSERT_TRUE(two.frames(10, 33ms, "halo"));

  // A hover fades in over the install button and out again.
  two.both([](testing::screenHarness& h) { h.moveTo("install"); });
  ASSERT_TRUE(two.frames(8, 16ms, "hover in"));
  two.both([](testing::screenHarness& h) { h.u.mouseMove(5, 5); });
  ASSERT_TRUE(two.frames(8, 16ms, "hover out"));

  // The focus moves with Tab, ring and all.
  for (int i = 0; i < 3; ++i) {
    two.both([](testing::screenHarness& h) { h.u.keyDown(key::tab, false, false); });
    ASSERT_TRUE(two.frames(3, 16ms, "tab"));
  }

  // A toast comes and goes.
  two.both([](testing::screenHarness& h) { h.u.toast("链接已复制"); });
  ASSERT_TRUE(two.frames(5, 16ms, "toast in"));
  ASSERT_TRUE(two.frames(5, 800ms, "toast out"));

  // The download: the bar and its line follow the snapshots.
  helperState down = testing::machine(false, false, installPhase::downloading);
  down.Install.Mirror = 1;
  down.Install.Total = 53 << 20;
  for (int i = 1; i <= 4; ++i) {
    down.Install.Downloaded = std::int64_t(i) * (8 << 20);
    down.Install.Speed = 4.0 * i * (1 << 20);
    two.both([&](testing::screenHarness& h) { h.publish(down, seq.dark); });
    ASSERT_TRUE(two.frames(2, 33ms, "progress " + std::to_string(i)));
  }

  // The picker: its darkening and sheet come in over the page.
  two.both([](testing::screenHarness& h) {
    h.u.openPicker("选择令牌", {{1, "", "Codex 主力", "默认分组"}, {2, "vip", "VIP 高速", "vip"}}, 1, nullptr);
  });
  ASSERT_TRUE(two.frames(10, 25ms, "picker"));
  two.both([](testing::screenHarness& h) { h.u.keyDown(key::down, false, false); });
  ASSERT_TRUE(two.frames(4, 16ms, "picker row"));

  // Most of those frames were drawn in part, or this proves nothing.
  EXPECT_GT(two.framesCut, 30);
}

INSTANTIATE_TEST_SUITE_P(Sequences, DrawnWhereChanged,
                         ::testing::Values(sequence{"light", 1, false}, sequence{"dark150", 1.5f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltrania
