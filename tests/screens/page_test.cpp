// The window's frame and its page: where the sections go and how they enter, the margins, and the
// order of a frame (the snapshot, the finished tasks, then drawing). The sections here are the
// test's own, drawn by the real frame.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/screens/harness.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::screenHarness;

using drawer = std::function<float(float x, float y, float w)>;

// The harness drawing the real frame with these sections; an empty one is left out.
void drawWith(screenHarness& h, drawer header, drawer steps, drawer panel, drawer account) {
  h.draw = [&h, header, steps, panel, account](timePoint now) {
    auto ref = [](const drawer& d) { return d ? sectionFn(d) : sectionFn(); };
    windowFrame(h.a, now, {ref(header), ref(steps), ref(panel), ref(account)});
  };
}

TEST(Entrance, SectionsFadeInWithTheirDelays) {
  screenHarness h;
  helperState signedIn;
  signedIn.SignedIn = true;
  h.a.accLoading = true;  // no account fetch
  h.publish(signedIn);
  std::map<std::string, float> fades;
  std::map<std::string, float> ys;
  auto section = [&](const std::string& name, float height) {
    return [&, name, height](float x, float y, float) {
      fades[name] = h.u.c.fade;
      ys[name] = y;
      h.u.area(name, x, y, 50, 20, true);
      return h.u.c.s(height);
    };
  };
  drawer header = section("header", 40), steps = section("steps", 84), panel = section("panel", 200),
         account = section("account", 100);
  drawWith(h, header, steps, panel, account);
  struct {
    duration at;  // since the first frame
    float header, steps, panel, account;
  } cases[] = {
      {0ms, 0, 0, 0, 0},
      {300ms, 0.875f, 1 - std::pow(0.375f, 3.0f), 0.875f, 1 - std::pow(0.625f, 3.0f)},
      {600ms, 1, 1, 1, 1},
  };
  duration at{};
  for (const auto& k : cases) {
    h.frame(k.at - at);
    at = k.at;
    EXPECT_FLOAT_EQ(fades["header"], k.header) << k.at.count();
    EXPECT_FLOAT_EQ(fades["steps"], k.steps) << k.at.count();
    EXPECT_FLOAT_EQ(fades["panel"], k.panel) << k.at.count();
    EXPECT_FLOAT_EQ(fades["account"], k.account) << k.at.count();
    // Rectangles are recorded where the sections will settle, however far they have come.
    EXPECT_EQ(h.find("steps")->y, ys["steps"]);
    EXPECT_EQ(h.u.animating, k.at < 600ms);
  }
  EXPECT_EQ(ys["header"], 26);
  EXPECT_EQ(ys["steps"], 26 + 40 + 22);
  EXPECT_EQ(ys["panel"], 26 + 40 + 22 + 84 + 22);
  EXPECT_EQ(ys["account"], 26 + 40 + 22 + 84 + 22 + 200 + 22);
  EXPECT_EQ(h.u.contentH, 26 + 40 + 22 + 84 + 22 + 200 + 22 + 100 + 40);

  // Signed out: no account row and no gap for it.
  fades.erase("account");
  h.publish(helperState{});
  h.frame();
  EXPECT_EQ(fades.count("account"), 0u);
  EXPECT_EQ(h.u.contentH, 26 + 40 + 22 + 84 + 22 + 200 + 40);
}

TEST(Page, MarginsAndWidthFollowTheWindowAndScale) {
  struct {
    float scale, w;
    bool narrow;
    float x, width;
  } cases[] = {{1, 1000, false, 40, 920},     {1, 719, true, 16, 687},     {1, 720, false, 28, 664},
               {1.5f, 1500, false, 60, 1380}, {1.5f, 1000, true, 24, 952}, {2, 3000, false, 580, 1840}};
  for (const auto& k : cases) {
    screenHarness h(k.scale, int(k.w));
    float gotX = -1, gotW = -1;
    drawer header = [&](float x, float, float w) {
      gotX = x, gotW = w;
      return 0.0f;
    };
    drawWith(h, header, nullptr, nullptr, nullptr);
    h.frame();
    EXPECT_EQ(h.u.narrow(), k.narrow) << k.scale << " " << k.w;
    EXPECT_FLOAT_EQ(gotX, k.x) << k.scale << " " << k.w;
    EXPECT_FLOAT_EQ(gotW, k.width) << k.scale << " " << k.w;
  }
}

TEST(Frame, ContinuationsRunInOrderAfterTheSnapshotAndBeforeDrawing) {
  screenHarness h;
  std::vector<std::string> order;
  helperState s;
  s.CodexInstalled = true;
  h.publish(s, true);
  {
    std::lock_guard lock(h.a.mu);
    h.a.queue.push_back([&] { order.push_back(h.a.st.CodexInstalled ? "first sees the snapshot" : "first"); });
    h.a.queue.push_back([&] {
      order.push_back("second");
      h.u.toast("已添加令牌");
    });
  }
  drawer header = [&](float, float, float) {
    order.push_back(h.u.isDark ? "draw dark" : "draw light");
    return 0.0f;
  };
  drawWith(h, header, nullptr, nullptr, nullptr);
  h.frame();
  EXPECT_EQ(order, (std::vector<std::string>{"first sees the snapshot", "second", "draw dark"}));
  EXPECT_EQ(h.u.toastMsg, "已添加令牌");
  order.clear();
  h.frame();
  EXPECT_EQ(order, std::vector<std::string>{"draw dark"}) << "each continuation runs once";
}

}  // namespace
}  // namespace veltrania
