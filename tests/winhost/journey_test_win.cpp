// The page end to end with the real program: our PowerShell stand-in plays the machine, the relay
// simulator plays the relay and the download mirrors, and the test clicks what the frame record
// shows. Every state the page passes through is photographed, light and dark, wide and narrow,
// for the gallery that scripts/test keeps.
#include <regex>
#include <set>

#include "core/session.h"
#include "tests/winhost/journey_win.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST_F(Journey, FreshMachineInstallsCodexFromTheWindow) {
  // Slow enough that many frames see the download; the user takes a moment over the prompt.
  sim.control("POST", "/_sim/mirror",
              {{"label", "a"}, {"behaviour", {{"kind", "slow"}, {"bytes_per_second", 4 << 20}}}});
  box.setFakeState({{"packages", json::array()}, {"package", codexPackage}, {"install", {{"delay_ms", 6000}}}});
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(frameWhere([](const json& f) {
    return f.value("panel", 0) == 1 && hitIn(f, "install") && showsText(f, "开始安装");
  }));
  photographAll(w, "fresh");

  ASSERT_TRUE(click(w, "install"));
  // The bar fills and the line follows the download, frame after frame.
  std::set<std::string> lines;
  std::set<double> fills;
  // Until the mirror has answered, the size is not known yet: "0 MB / 0 MB".
  const std::regex line("线路 1 · \\d+ MB / (53|0) MB · \\d+\\.\\d MB/s");
  EXPECT_TRUE(frameWhere(
      [&](const json& f) {
        // Until the first snapshot after the click, no mirror has been tried yet ("线路 0").
        std::string text = textStarting(f, "线路 1");
        if (!text.empty()) {
          EXPECT_TRUE(std::regex_match(text, line)) << text;
          if (text.find("/ 53 MB") != std::string::npos) lines.insert(text);
        }
        double p = f.value("progress", 0.0);
        if (p > 0 && p < 1) fills.insert(p);
        return lines.size() >= 3 && fills.size() >= 3;
      },
      20s))
      << lines.size() << " lines, " << fills.size() << " fills";
  EXPECT_TRUE(showsText(frame(), "安装中…"));
  EXPECT_FALSE(hitIn(frame(), "install")) << "disabled while it runs";
  photographAll(w, "downloading");

  ASSERT_TRUE(frameWhere([](const json& f) { return showsText(f, "下载完成，正在安装…请在弹出的窗口中点“是”"); }, 30s));
  photograph(w, "installing-light");

  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("panel", 0) == 2; }, 60s));
  EXPECT_TRUE(showsText(frame(), "登录中转站"));
  EXPECT_TRUE(showsText(frame(), "已安装"));
  photograph(w, "sign-in-light");
}

TEST_F(Journey, FailingMirrorsShowTheErrorAndARetryInstalls) {
  for (const char* label : {"a", "b"}) {
    sim.control("POST", "/_sim/mirror", {{"label", label}, {"behaviour", {{"kind", "status"}, {"status", 503}}}});
  }
  box.setFakeState({{"packages", json::array()}, {"package", codexPackage}});
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(click(w, "install"));
  ASSERT_TRUE(frameWhere([](const json& f) {
    return hitIn(f, "install") && showsText(f, "重试") && !textStarting(f, "下载失败：").empty();
  }, 30s));
  EXPECT_EQ(frame()["state"].value("install", ""), "error");
  photographAll(w, "install-error");

  sim.control("DELETE", "/_sim/mirror");
  ASSERT_TRUE(click(w, "install"));
  EXPECT_TRUE(frameWhere([](const json& f) { return f.value("panel", 0) == 2; }, 60s));
}

TEST_F(Journey, InstalledAndSignedInOpensOnTheApplyPanelAndLoadsTheAccount) {
  json state = sim.control("GET", "/_sim/state");
  const std::string longName = "一位名字特别特别长的演示用户，用来看名片怎样截断这个名字";
  state["users"][0]["display"] = longName;
  sim.control("PUT", "/_sim/state", state);
  // Get-AppxPackage takes its time, as on a real machine: until it answers, step 1 is being
  // checked and nothing offers to install (a click would download the whole package again).
  box.setFakeState({{"packages", json::array({codexPackage})}, {"detectDelayMs", 2500}});
  sessionStore store(systemProtector(), [&] { return box.localAppData / "Veltrania" / "session.bin"; });
  fs::create_directories(box.localAppData / "Veltrania");
  error saved = store.save({"demo-app-token", "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", 1001});
  ASSERT_FALSE(saved) << saved.text();

  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(frameWhere([](const json& f) { return showsText(f, "正在检查…"); }, 10s));
  EXPECT_EQ(hitIn(frame(), "install"), nullptr);
  EXPECT_FALSE(showsText(frame(), "未安装"));
  ASSERT_TRUE(frameWhere([&](const json& f) {
    return f.value("panel", 0) == 3 && f["state"].value("accountLoaded", false) && showsText(f, longName);
  }, 30s));
  EXPECT_FALSE(showsText(frame(), "正在检查…"));
  EXPECT_NE(hitIn(frame(), "logout"), nullptr);
  bool fetched = false;
  for (const json& r : sim.requests()) {
    if (r.value("path", "") == "/api/app/me" && r["headers"].value("X-App-Token", "") == "demo-app-token") fetched = true;
  }
  EXPECT_TRUE(fetched);
  photographAll(w, "signed-in");
}

}  // namespace
}  // namespace veltrania
