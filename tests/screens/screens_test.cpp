// The header, the steps, the action panel's layout and the install panel, driven frame by frame
// with snapshots the test publishes. Built natively (recording canvas) and for Windows (GDI+ under
// Wine); what is shown is read from the texts each frame drew and from the hit rectangles.
#include <gtest/gtest.h>

#include "tests/screens/harness.h"
#include "tests/support/demo.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::heldCalls;
using testing::machine;
using testing::screenHarness;

TEST(Steps, TextsAndLooksFollowTheSnapshot) {
  ui u{canvas()};
  app a(u);
  enum look { done, active, pending };
  struct {
    const char* what;
    helperState s;
    std::array<const char*, 3> states;
    std::array<look, 3> looks;
  } cases[] = {
      {"before detection has answered", helperState{}, {"正在检查…", "未登录", "未应用"}, {active, pending, pending}},
      {"fresh machine", machine(false, false), {"未安装", "未登录", "未应用"}, {active, pending, pending}},
      {"downloading",
       machine(false, false, installPhase::downloading),
       {"安装中…", "未登录", "未应用"},
       {active, pending, pending}},
      {"installing",
       machine(false, false, installPhase::installing),
       {"安装中…", "未登录", "未应用"},
       {active, pending, pending}},
      {"install failed",
       machine(false, false, installPhase::error),
       {"未安装", "未登录", "未应用"},
       {active, pending, pending}},
      {"installed", machine(true, false), {"已安装", "未登录", "未应用"}, {done, active, pending}},
      {"signed in", machine(true, true), {"已安装", "已登录", "未应用"}, {done, done, active}},
      {"signed in, no Codex", machine(false, true), {"未安装", "已登录", "未应用"}, {active, done, pending}},
  };
  for (auto& k : cases) {
    a.st = k.s;
    std::array<stepInfo, 3> list = stepList(a);
    for (int i = 0; i < 3; ++i) {
      const stepInfo& step = list[std::size_t(i)];
      EXPECT_EQ(step.state, k.states[std::size_t(i)]) << k.what << " step " << i + 1;
      look seen = step.done ? done : step.current ? active : pending;
      EXPECT_EQ(seen, k.looks[std::size_t(i)]) << k.what << " step " << i + 1;
    }
  }
  // Applied only when Codex will really use the relay with a key of the user's.
  a.st = machine(true, true);
  testing::codexOnRelay(a.st, 1001, "gpt-5.2");
  a.st.Codex.key.clear();
  EXPECT_EQ(stepList(a)[2].state, "未应用") << "no key in auth.json: Codex cannot use the relay";
  testing::codexOnRelay(a.st, 1001, "gpt-5.2");
  EXPECT_EQ(stepList(a)[2].state, "已应用 · gpt-5.2") << "before the account is read: a key the helper wrote";
  EXPECT_TRUE(stepList(a)[2].done);
  a.acc = testing::demoAccount();
  EXPECT_EQ(stepList(a)[2].state, "已应用 · gpt-5.2");
  a.st.Codex.key = "sk-proj-the-users-own";
  EXPECT_EQ(stepList(a)[2].state, "未应用") << "a note naming 1001 for a key the account does not list as 1001";
  testing::codexOnRelay(a.st, 1001, "");
  EXPECT_EQ(stepList(a)[2].state, "已应用 · Codex 默认模型");
  a.st.Codex.stops = {{"用户环境变量 CODEX_API_KEY 会代替 auth.json 里的令牌"}};
  EXPECT_EQ(stepList(a)[2].state, "未应用");
  // Applied but signed out: the text says so, yet the step is neither done nor current.
  a.acc.reset();
  testing::codexOnRelay(a.st, 1001, "gpt-5.2");
  a.st.SignedIn = false;
  EXPECT_EQ(stepList(a)[2].state, "已应用 · gpt-5.2");
  EXPECT_FALSE(stepList(a)[2].done);
  EXPECT_FALSE(stepList(a)[2].current);
  EXPECT_STREQ(stepList(a)[0].title, "安装 Codex");
  EXPECT_STREQ(stepList(a)[1].title, "登录中转站");
  EXPECT_STREQ(stepList(a)[2].title, "应用到 Codex");
}

TEST(DownloadLine, WholeMebibytesAndOneDecimalOfSpeed) {
  ui u{canvas()};
  struct {
    installState s;
    const char* line;
  } cases[] = {
      {{installPhase::downloading, 0, 0, 0, 1}, "线路 1 · 0 MB / 0 MB · 0.0 MB/s"},
      {{installPhase::downloading, (3 << 20) + 1048575, 55574528, 1.5 * 1048576, 1},
       "线路 1 · 3 MB / 53 MB · 1.5 MB/s"},
      {{installPhase::downloading, 55574527, 55574528, 1048576.0 * 12.34, 2}, "线路 2 · 52 MB / 53 MB · 12.3 MB/s"},
      {{installPhase::downloading, std::int64_t(5) << 30, std::int64_t(6) << 30, 0, 2},
       "线路 2 · 5120 MB / 6144 MB · 0.0 MB/s"},
  };
  for (auto& k : cases) EXPECT_EQ(downloadLine(u, k.s), k.line);
}

class Screens : public ::testing::Test {
 protected:
  // What the background jobs touch is declared before the harness, which waits for them when it
  // goes; the held calls after it, so that they are let go first.
  int installs = 0;
  int logouts = 0;
  screenHarness h;
  heldCalls<accountResult> fetch{{std::nullopt, error::make("closing")}};
  void SetUp() override {
    h.a.act.startInstall = [this] { ++installs; };
    h.a.act.logout = [this] { ++logouts; };
    h.a.act.fetchAccount = fetch.fn();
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
    installPhase phase;
    const char* button;
    bool clickable;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
  } cases[] = {
      {installPhase::idle, "开始安装", true, {"安装 Codex"}, {"下载完成，正在安装…请在弹出的窗口中点“是”", "坏了"}},
      {installPhase::downloading, "安装中…", false, {"线路 2 · 20 MB / 53 MB · 2.0 MB/s"}, {"坏了"}},
      {installPhase::installing,
       "安装中…",
       false,
       {"下载完成，正在安装…请在弹出的窗口中点“是”"},
       {"线路 2 · 20 MB / 53 MB · 2.0 MB/s"}},
      {installPhase::error, "重试", true, {"坏了"}, {"下载完成，正在安装…请在弹出的窗口中点“是”"}},
  };
  for (auto& k : cases) {
    helperState s = machine(false, false, k.phase);
    s.Install.Downloaded = 20 << 20;
    s.Install.Total = 55574528;
    s.Install.Speed = 2 << 20;
    s.Install.Mirror = 2;
    s.Install.Error = "坏了";
    show(s);
    const char* phase = phaseName(k.phase);
    EXPECT_EQ(h.a.panel, panelKind::install);
    EXPECT_TRUE(h.shows(k.button)) << phase;
    EXPECT_EQ(h.find("install") != nullptr, k.clickable) << phase;
    for (const char* text : k.shown) EXPECT_TRUE(h.shows(text)) << phase << ": " << text;
    for (const char* text : k.hidden) EXPECT_FALSE(h.shows(text)) << phase << ": " << text;
  }
  // Until detection has answered, Codex may well be there: a click must not start a download.
  show(helperState{});
  EXPECT_TRUE(h.shows("开始安装"));
  EXPECT_EQ(h.find("install"), nullptr);
  EXPECT_TRUE(h.shows("正在检查…"));

  // An error phase without a text shows no error line.
  show(machine(false, false, installPhase::error));
  EXPECT_TRUE(h.shows("重试"));
  std::size_t pieces = h.drawing([&] {
    stack body(h.u, 0, 0, 400, bodySecondGap, bodyLaterGap);
    installBody(h.a, body);
    return body.pieces();
  });
  EXPECT_EQ(pieces, 2u) << "title and description only";
}

TEST_F(Screens, ProgressFillsTowardsTheDownloadedShare) {
  helperState s = machine(false, false, installPhase::downloading);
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
  s.Install.Phase = installPhase::installing;
  h.publish(s);
  h.settle();
  EXPECT_FLOAT_EQ(h.u.prog.v, 1) << "installing shows a full bar";
}

TEST_F(Screens, InstallClickStartsOnceAndMarksTheDownloadUntilTheNextSnapshot) {
  show(machine(false, false, installPhase::error));
  h.u.prog.v = 0.6f;
  h.a.pokeCh.wait(0s);  // drop a pending wake-up
  h.clickOn("install");
  h.frame();
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(h.a.st.Install.Phase, installPhase::downloading);
  EXPECT_EQ(h.u.prog.v, 0);
  EXPECT_TRUE(h.a.pokeCh.wait(0s)) << "the poll was woken";
  // Until the poll says otherwise the button reads "安装中…" and takes no second click.
  h.frame();
  EXPECT_TRUE(h.shows("安装中…"));
  EXPECT_EQ(h.find("install"), nullptr);
  EXPECT_EQ(stepList(h.a)[0].state, "安装中…");
  // The poll's snapshot wins: the workflow did not start after all.
  h.publish(machine(false, false, installPhase::idle));
  h.frame();
  h.frame();
  EXPECT_TRUE(h.shows("开始安装"));
  EXPECT_NE(h.find("install"), nullptr);
  EXPECT_EQ(installs, 1);
}

TEST_F(Screens, PanelLayoutWideAndNarrow) {
  for (float scale : {1.0f, 1.5f}) {
    screenHarness g(scale, int(1000 * scale), int(780 * scale));
    float s = scale;
    // A body of pieces of these heights, stacked as a panel stacks them.
    auto bodyOf = [&](std::vector<float> pieces) {
      return g.drawing([&] {
        stack body(g.u, 0, 0, 100, bodySecondGap, bodyLaterGap);
        for (float piece : pieces) {
          body.next();
          body.took(piece * s);
        }
        return body.height();
      });
    };
    g.frame();
    ASSERT_FALSE(g.u.narrow());
    // Gaps: none before the first piece, 8 before the second, 10 after that.
    float bodyH = bodyOf({20, 30, 40, 50});
    EXPECT_FLOAT_EQ(bodyH, (20 + 8 + 30 + 10 + 40 + 10 + 50) * s);
    panelLayout l = layoutPanel(g.u, 920 * s, bodyH, 44 * s);
    EXPECT_FLOAT_EQ(l.bodyW, (920 - 56 - 60 - 220 - 48) * s);
    EXPECT_FLOAT_EQ(l.actionW, 220 * s);
    EXPECT_FLOAT_EQ(l.height, (168 + 52) * s) << "wide: the tallest column plus the margins";
    EXPECT_FLOAT_EQ(bodyOf({20}), 20 * s) << "one piece, no gap";
    EXPECT_FLOAT_EQ(layoutPanel(g.u, 920 * s, bodyOf({20}), 44 * s).height, 168 * s) << "never lower than 168";
    EXPECT_FLOAT_EQ(bodyOf({}), 0);

    g.w = 700 * s;
    g.frame();
    ASSERT_TRUE(g.u.narrow());
    bodyH = bodyOf({20, 30, 40});
    float actionH = 44 * s;
    l = layoutPanel(g.u, 668 * s, bodyH, actionH);
    EXPECT_FLOAT_EQ(l.bodyW, (668 - 56) * s);
    EXPECT_FLOAT_EQ(l.actionW, (668 - 56) * s);
    EXPECT_FLOAT_EQ(l.height, bodyH + actionH + 144 * s);
  }
}

// A card is drawn before what is in it: when its content grows (here the sign-in panel's waiting
// form), the frame is drawn again before it is shown, so no frame shows the card of the frame
// before around the new content.
TEST_F(Screens, ACardThatGrowsIsNeverShownAtItsOldSize) {
  helperState s = machine(true, false);
  show(s);
  const hit* login = h.find("login");
  ASSERT_NE(login, nullptr);
  float idleY = login->y;
  s.Login = {loginPhase::waiting, "ABCD-2345", "http://x/device", "", false};
  h.publish(s);
  h.frame();
  ASSERT_NE(h.find("copy-code"), nullptr);
  float grownY = h.find("login")->y;
  h.settle();
  EXPECT_NE(grownY, idleY) << "the button is centred on the taller card";
  EXPECT_EQ(h.find("login")->y, grownY) << "already where it stays";
}

TEST_F(Screens, NarrowWindowStacksTheStepsAndThePanel) {
  float heights[2] = {};
  for (int narrow = 0; narrow < 2; ++narrow) {
    screenHarness g(1.5f, narrow ? 1050 : 1500, 1170);
    float* out = &heights[narrow];
    app& a = g.a;
    g.draw = [&g, &a, out](timePoint now) {
      auto top = [&a](float x, float y, float w) { return header(a, x, y, w); };
      auto stepCard = [&a, out](float x, float y, float w) { return *out = steps(a, x, y, w); };
      auto panel = [&a](float x, float y, float w) { return actionPanel(a, x, y, w); };
      windowFrame(g.a, now, {top, stepCard, panel, {}});
    };
    g.publish(machine(false, false));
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
    h.a.acc = accountData{};
    h.a.acc->Me = {k.username, k.display};
    h.frame();
    EXPECT_TRUE(h.shows(k.shown)) << k.shown;
    EXPECT_EQ(chipName(h.a), k.shown);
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
  h.clickOn("pick:0");  // "只退出登录"
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(logouts, 1);
  EXPECT_EQ(h.u.toastMsg, "已退出登录");
  EXPECT_FALSE(h.a.acc);
  // Until the poll reports the sign-out, nothing fetches an account there is no session for.
  h.run(2s, 200ms);
  EXPECT_EQ(fetch.calls(), 1);
  EXPECT_EQ(h.u.toastMsg, "已退出登录");
  show(machine(true, false));
  EXPECT_EQ(h.a.panel, panelKind::signIn);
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
  testing::codexOnRelay(all, 1001);
  h.u.focused = true;
  show(all);
  h.frame();
  EXPECT_FALSE(h.u.decor);
}

}  // namespace
}  // namespace veltrania
