// The header, the steps, the action panel's layout and the install panel, driven frame by frame
// with snapshots the test publishes. Built natively (recording canvas) and for Windows (GDI+ under
// Wine); what is shown is read from the texts each frame drew and from the hit rectangles.
#include <gtest/gtest.h>

#include "screens/screens.h"
#include "tests/uikit/harness.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::heldCalls;
using testing::uiHarness;

helperState machine(bool installed, bool signedIn, const std::string& phase = "idle") {
  helperState s;
  s.CodexInstalled = installed;
  s.SignedIn = signedIn;
  s.Install.Phase = phase;
  return s;
}

block fixed(float height) {
  return {[height](float) { return height; }, [](float, float, float) {}};
}

TEST(Steps, TextsAndLooksFollowTheSnapshot) {
  enum look { done, active, pending };
  struct {
    const char* what;
    helperState s;
    std::array<const char*, 3> states;
    std::array<look, 3> looks;
  } cases[] = {
      {"fresh machine", machine(false, false), {"未安装", "未登录", "未应用"}, {active, pending, pending}},
      {"downloading", machine(false, false, "downloading"), {"安装中…", "未登录", "未应用"}, {active, pending, pending}},
      {"installing", machine(false, false, "installing"), {"安装中…", "未登录", "未应用"}, {active, pending, pending}},
      {"install failed", machine(false, false, "error"), {"未安装", "未登录", "未应用"}, {active, pending, pending}},
      {"installed", machine(true, false), {"已安装", "未登录", "未应用"}, {done, active, pending}},
      {"signed in", machine(true, true), {"已安装", "已登录", "未应用"}, {done, done, active}},
      {"signed in, no Codex", machine(false, true), {"未安装", "已登录", "未应用"}, {active, done, pending}},
  };
  for (auto& k : cases) {
    std::array<stepInfo, 3> list = stepList(k.s);
    for (int i = 0; i < 3; ++i) {
      const stepInfo& step = list[std::size_t(i)];
      EXPECT_EQ(step.state, k.states[std::size_t(i)]) << k.what << " step " << i + 1;
      look seen = step.done ? done : step.current ? active : pending;
      EXPECT_EQ(seen, k.looks[std::size_t(i)]) << k.what << " step " << i + 1;
    }
  }
  helperState configured = machine(true, true);
  configured.Configured = true;
  configured.Model = "gpt-5.2";
  EXPECT_EQ(stepList(configured)[2].state, "已应用 · gpt-5.2");
  EXPECT_TRUE(stepList(configured)[2].done);
  // Configured but signed out: the text says so, yet the step is neither done nor current.
  configured.SignedIn = false;
  EXPECT_EQ(stepList(configured)[2].state, "已应用 · gpt-5.2");
  EXPECT_FALSE(stepList(configured)[2].done);
  EXPECT_FALSE(stepList(configured)[2].current);
  EXPECT_STREQ(stepList(configured)[0].title, "安装 Codex");
  EXPECT_STREQ(stepList(configured)[1].title, "登录中转站");
  EXPECT_STREQ(stepList(configured)[2].title, "应用到 Codex");
}

TEST(DownloadLine, WholeMebibytesAndOneDecimalOfSpeed) {
  struct {
    installState s;
    const char* line;
  } cases[] = {
      {{"downloading", 0, 0, 0, 1}, "线路 1 · 0 MB / 0 MB · 0.0 MB/s"},
      {{"downloading", (3 << 20) + 1048575, 55574528, 1.5 * 1048576, 1}, "线路 1 · 3 MB / 53 MB · 1.5 MB/s"},
      {{"downloading", 55574527, 55574528, 1048576.0 * 12.34, 2}, "线路 2 · 52 MB / 53 MB · 12.3 MB/s"},
      {{"downloading", std::int64_t(5) << 30, std::int64_t(6) << 30, 0, 2}, "线路 2 · 5120 MB / 6144 MB · 0.0 MB/s"},
  };
  for (auto& k : cases) EXPECT_EQ(downloadLine(k.s), k.line);
}

class Screens : public ::testing::Test {
 protected:
  uiHarness h;
  int installs = 0;
  int logouts = 0;
  heldCalls<accountResult> fetch{{std::nullopt, error::make("closing")}};
  void SetUp() override {
    installScreens(h.u);
    h.u.act.startInstall = [this] { ++installs; };
    h.u.act.logout = [this] { ++logouts; };
    h.u.act.fetchAccount = fetch.fn();
  }
  // A settled window showing this snapshot.
  void show(const helperState& s) {
    h.publish(s);
    h.frame();
    h.settle();
  }
};

TEST_F(Screens, InstallPanelFollowsTheInstallPhase) {
  struct {
    const char* phase;
    const char* button;
    bool clickable;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
  } cases[] = {
      {"idle", "开始安装", true, {"安装 Codex"}, {"下载完成，正在安装…请在弹出的窗口中点“是”", "坏了"}},
      {"downloading", "安装中…", false, {"线路 2 · 20 MB / 53 MB · 2.0 MB/s"}, {"坏了"}},
      {"installing", "安装中…", false, {"下载完成，正在安装…请在弹出的窗口中点“是”"}, {"线路 2 · 20 MB / 53 MB · 2.0 MB/s"}},
      {"error", "重试", true, {"坏了"}, {"下载完成，正在安装…请在弹出的窗口中点“是”"}},
  };
  for (auto& k : cases) {
    helperState s = machine(false, false, k.phase);
    s.Install.Downloaded = 20 << 20;
    s.Install.Total = 55574528;
    s.Install.Speed = 2 << 20;
    s.Install.Mirror = 2;
    s.Install.Error = "坏了";
    show(s);
    EXPECT_EQ(h.u.panel, 1);
    EXPECT_TRUE(h.shows(k.button)) << k.phase;
    EXPECT_EQ(h.find("install") != nullptr, k.clickable) << k.phase;
    for (const char* text : k.shown) EXPECT_TRUE(h.shows(text)) << k.phase << ": " << text;
    for (const char* text : k.hidden) EXPECT_FALSE(h.shows(text)) << k.phase << ": " << text;
  }
  // An error phase without a text shows no error line.
  show(machine(false, false, "error"));
  EXPECT_TRUE(h.shows("重试"));
  EXPECT_EQ(installBody(h.u).size(), 2u) << "title and description only";
}

TEST_F(Screens, ProgressFillsTowardsTheDownloadedShare) {
  helperState s = machine(false, false, "downloading");
  s.Install.Downloaded = 10 << 20;
  s.Install.Total = 0;
  show(s);
  EXPECT_EQ(h.u.prog.v, 0) << "no total yet: the bar stays empty";
  EXPECT_TRUE(h.shows("线路 0 · 10 MB / 0 MB · 0.0 MB/s"));
  s.Install.Total = 40 << 20;
  h.publish(s);
  h.run(350ms, 50ms);
  EXPECT_GT(h.u.prog.v, 0.1f);
  EXPECT_LT(h.u.prog.v, 0.2f) << "it eases towards a quarter with a 350 ms constant";
  h.settle();
  EXPECT_FLOAT_EQ(h.u.prog.v, 0.25f);
  s.Install.Phase = "installing";
  h.publish(s);
  h.settle();
  EXPECT_FLOAT_EQ(h.u.prog.v, 1) << "installing shows a full bar";
}

TEST_F(Screens, InstallClickStartsOnceAndMarksTheDownloadUntilTheNextSnapshot) {
  show(machine(false, false, "error"));
  h.u.prog.v = 0.6f;
  h.u.pokeCh.wait(0s);  // drop a pending wake-up
  h.clickOn("install");
  h.frame();
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(h.u.st.Install.Phase, "downloading");
  EXPECT_EQ(h.u.prog.v, 0);
  EXPECT_TRUE(h.u.pokeCh.wait(0s)) << "the poll was woken";
  // Until the poll says otherwise the button reads "安装中…" and takes no second click.
  h.frame();
  EXPECT_TRUE(h.shows("安装中…"));
  EXPECT_EQ(h.find("install"), nullptr);
  EXPECT_EQ(stepList(h.u.st)[0].state, "安装中…");
  // The poll's snapshot wins: the workflow did not start after all.
  h.publish(machine(false, false, "idle"));
  h.frame();
  h.frame();
  EXPECT_TRUE(h.shows("开始安装"));
  EXPECT_NE(h.find("install"), nullptr);
  EXPECT_EQ(installs, 1);
}

TEST_F(Screens, PanelLayoutWideAndNarrow) {
  for (float scale : {1.0f, 1.5f}) {
    uiHarness g(scale, int(1000 * scale), int(780 * scale));
    float s = scale;
    g.frame();
    ASSERT_FALSE(g.u.narrow());
    // Gaps: none before the first block, 8 before the second, 10 after that.
    panelParts p{{fixed(20 * s), fixed(30 * s), fixed(40 * s), fixed(50 * s)}, fixed(44 * s)};
    panelLayout l = layoutPanel(g.u, p, 920 * s);
    EXPECT_FLOAT_EQ(l.bodyH, (20 + 8 + 30 + 10 + 40 + 10 + 50) * s);
    EXPECT_FLOAT_EQ(l.bodyW, (920 - 56 - 60 - 220 - 48) * s);
    EXPECT_FLOAT_EQ(l.actionW, 220 * s);
    EXPECT_FLOAT_EQ(l.height, (168 + 52) * s) << "wide: the tallest column plus the margins";
    p.body = {fixed(20 * s)};
    EXPECT_FLOAT_EQ(layoutPanel(g.u, p, 920 * s).bodyH, 20 * s) << "one block, no gap";
    EXPECT_FLOAT_EQ(layoutPanel(g.u, p, 920 * s).height, 168 * s) << "never lower than 168";
    p.body = {};
    EXPECT_FLOAT_EQ(layoutPanel(g.u, p, 920 * s).bodyH, 0);

    g.w = 700 * s;
    g.frame();
    ASSERT_TRUE(g.u.narrow());
    p.body = {fixed(20 * s), fixed(30 * s), fixed(40 * s)};
    l = layoutPanel(g.u, p, 668 * s);
    EXPECT_FLOAT_EQ(l.bodyW, (668 - 56) * s);
    EXPECT_FLOAT_EQ(l.actionW, (668 - 56) * s);
    EXPECT_FLOAT_EQ(l.height, l.bodyH + l.actionH + 144 * s);
  }
}

TEST_F(Screens, NarrowWindowStacksTheStepsAndThePanel) {
  float heights[2] = {};
  for (int narrow = 0; narrow < 2; ++narrow) {
    uiHarness g(1.5f, narrow ? 1050 : 1500, 1170);
    installScreens(g.u);
    sectionDrawer real = g.u.sections.steps;
    float* out = &heights[narrow];
    g.u.sections.steps = [&real, out](float x, float y, float w) { return *out = real(x, y, w); };
    g.frame();
    g.settle();
    const hit* install = g.find("install");
    ASSERT_NE(install, nullptr);
    if (narrow) {
      float side = 16 * 1.5f, inner = 1050 - 2 * side - 2 * 28 * 1.5f;
      EXPECT_FLOAT_EQ(install->w, inner) << "the button spans the inner width";
      EXPECT_FLOAT_EQ(install->x, side + 28 * 1.5f);
    } else {
      EXPECT_FLOAT_EQ(install->w, 220 * 1.5f);
    }
  }
  EXPECT_FLOAT_EQ(heights[0], 84 * 1.5f);
  EXPECT_FLOAT_EQ(heights[1], 216 * 1.5f);
}

TEST_F(Screens, HeaderChipAndSignOut) {
  show(machine(true, false));
  EXPECT_EQ(h.find("logout"), nullptr) << "no chip while signed out";
  EXPECT_TRUE(h.shows("Veltrania 助手"));
  EXPECT_TRUE(h.shows("安装 Codex 并接入 Veltrania 中转 · v1.2.0"));

  show(machine(true, true));
  ASSERT_NE(h.find("logout"), nullptr);
  EXPECT_TRUE(h.shows("已登录")) << "account not loaded yet";
  ASSERT_TRUE(fetch.waitCalls(1));
  struct {
    const char* display;
    const char* username;
    const char* shown;
  } names[] = {{"演示用户", "demo", "演示用户"}, {"", "demo", "demo"}};
  for (auto& k : names) {
    h.u.acc = accountData{};
    h.u.acc->Me = {k.username, k.display};
    h.frame();
    EXPECT_TRUE(h.shows(k.shown)) << k.shown;
    EXPECT_EQ(chipName(h.u), k.shown);
  }
  // The logout button sits 4 inside the chip's right end, which is the page's right edge.
  const hit* out = h.find("logout");
  float pageRight = (1000 + 920) / 2.0f;
  EXPECT_FLOAT_EQ(out->x + out->w, pageRight - 4);
  EXPECT_FLOAT_EQ(out->h, 30);

  fetch.answer(0, {accountData{}, {}});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.clickOn("logout");
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(logouts, 1);
  EXPECT_EQ(h.u.toastMsg, "已退出登录");
  EXPECT_FALSE(h.u.acc);
  // Until the poll reports the sign-out, nothing fetches an account there is no session for.
  h.run(2s, 200ms);
  EXPECT_EQ(fetch.calls(), 1);
  EXPECT_EQ(h.u.toastMsg, "已退出登录");
  show(machine(true, false));
  EXPECT_EQ(h.u.panel, 2);
  EXPECT_EQ(h.find("logout"), nullptr);
  // The next sign-in loads the account again.
  show(machine(true, true));
  EXPECT_TRUE(fetch.waitCalls(2));
}

TEST_F(Screens, ActiveStepHaloRunsOnlyWhileFocused) {
  show(machine(false, false));
  h.frame();
  EXPECT_TRUE(h.u.decor);
  EXPECT_FALSE(h.u.animating) << "the page has settled: only the halo moves";
  h.u.focused = false;
  h.frame();
  EXPECT_FALSE(h.u.decor);
  // Every step done: no halo anywhere.
  helperState all = machine(true, true);
  all.Configured = true;
  h.u.focused = true;
  show(all);
  h.frame();
  EXPECT_FALSE(h.u.decor);
}

}  // namespace
}  // namespace veltrania
