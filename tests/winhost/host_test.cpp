// The window host's decisions that need no window: the frame timer, the wheel step, and the
// frame record that end-to-end tests read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/record.h"
#include "tests/canvas/surface.h"
#include "tests/support/sandbox.h"
#include "winhost/host.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;

// Expected periods in ms: animation gives 15 whether focused or not, decoration alone gives 33
// only while focused, and every other case gives 0.
TEST(FrameTimer, FollowsWhatTheLastFrameReported) {
  // One frame after another, as the scheduler sees them.
  struct {
    bool animating, decor, focused;
    std::uint32_t period;
  } frames[] = {
      {true, false, true, 15},    // something moves
      {true, true, false, 15},    // moving wins, focused or not
      {false, true, true, 33},    // only the shimmer or the halo
      {false, true, false, 0},    // …which stops when the window loses focus
      {false, false, true, 0},    // nothing moves
      {false, false, false, 0},
  };
  for (const auto& f : frames) {
    EXPECT_EQ(framePeriod(f.animating, f.decor, f.focused), f.period) << f.animating << f.decor << f.focused;
  }
}

// The expected value is delta / 120 × 80 × scale: 30 at scale 1.5 is 0.25 × 80 × 1.5 = 30, and -7
// at scale 1 gives about -4.67.
TEST(Wheel, NotchIsEightyLogicalPixels) {
  struct {
    int delta;
    float scale, pixels;
  } cases[] = {{120, 1, 80}, {-120, 1, -80}, {30, 1, 20}, {30, 1.5f, 30}, {240, 2, 320}, {-7, 1, -7 * 80.0f / 120}};
  for (const auto& k : cases) EXPECT_FLOAT_EQ(wheelPixels(k.delta, k.scale), k.pixels) << k.delta << " " << k.scale;
}

// Four writes of the same recorder to one file: the checks read only what the fourth write left,
// with the toast and Tab from after the loop.
TEST(FrameRecord, EachFrameReplacesTheFileWhole) {
  testing::sandbox box;
  testing::surface target(1000, 800);
  ui u(newCanvas());
  app a(u);
  u.w = 1000, u.h = 780;
  fs::path file = box.root / "帧 record.json";
  frameRecorder rec(file, [&](std::uint64_t frameNo, std::uint32_t timerMs) { return frameRecord(a, frameNo, timerMs); });
  timePoint t(100s);
  for (int i = 0; i < 3; ++i) {
    u.c.begin(target.dc(), 1);
    u.beginFrame(t += 16ms);
    a.beginFrame();
    u.beginPage();
    pageColumn col = u.column();
    u.target("install", col.x, 26, 160, 44, 16);
    u.area("row:7", col.x, 26 + 60, 400, 50, false);
    u.endPage(300);
    u.endFrame();
    u.c.end();
    // (100, 50) lies inside the install target (x 40–200, y 26–70), so the next frame records
    // install as hot.
    if (i == 1) u.mouseMove(100, 50);
    rec.write(i == 0 ? 15 : 0);
  }
  u.toast("已复制");
  // Tab focuses install, the only focusable target here, and the record reports that focus as
  // shown.
  u.keyDown(key::tab, false, false);
  rec.write(33);
  auto text = readFile(file);
  ASSERT_TRUE(text);
  auto j = nlohmann::json::parse(*text);
  // Frame 4 and timerMs 33 both come from the last write after the loop.
  EXPECT_EQ(j["frame"], 4);
  EXPECT_EQ(j["timerMs"], 33);
  EXPECT_EQ(j["w"], 1000);
  EXPECT_EQ(j["h"], 780);
  EXPECT_EQ(j["dark"], false);
  EXPECT_EQ(j["hot"], "install");
  EXPECT_EQ(j["focus"], "install");
  EXPECT_EQ(j["focusShown"], true);
  EXPECT_EQ(j["toast"], "已复制");
  EXPECT_EQ(j["panel"], 1) << "chosen by the first frame";
  EXPECT_EQ(j["state"]["install"], "idle");
  EXPECT_EQ(j["state"]["accountLoaded"], false);
  EXPECT_EQ(j["url"], "");
  EXPECT_EQ(j["texts"], nlohmann::json::array()) << "the canvas was not asked to keep them";
  ASSERT_EQ(j["hits"].size(), 2u);
  EXPECT_EQ(j["hits"][0], (nlohmann::json{{"id", "install"}, {"x", 40}, {"y", 26}, {"w", 160}, {"h", 44}, {"hand", true},
                                       {"focusable", true}}));
  EXPECT_EQ(j["hits"][1]["id"], "row:7");
  EXPECT_EQ(j["hits"][1]["hand"], false);
  EXPECT_EQ(j["hits"][1]["focusable"], false);
  // Nothing is left beside it.
  int files = 0;
  // Counts every file whose name contains "record", so a temporary file left beside the record
  // would raise the count above one.
  for (const auto& e : fs::directory_iterator(box.root)) files += e.path().filename().string().find("record") != std::string::npos;
  EXPECT_EQ(files, 1);
}

TEST(FrameRecord, FileComesFromTheEnvironment) {
  testing::sandbox box;
  // An unset variable and an empty one both mean no record file.
  box.setEnv("VELTRANIA_FRAME_RECORD", std::nullopt);
  EXPECT_FALSE(frameRecordFile());
  box.setEnv("VELTRANIA_FRAME_RECORD", "");
  EXPECT_FALSE(frameRecordFile());
  box.setEnv("VELTRANIA_FRAME_RECORD", pathText(box.root / "帧.json"));
  EXPECT_EQ(frameRecordFile(), box.root / "帧.json");
}

}  // namespace
}  // namespace veltrania
