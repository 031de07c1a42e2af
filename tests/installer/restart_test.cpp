/*
 * Tests the step that closes the desktop app and starts it again. closeScript and startScript
 * build the PowerShell text. codexRestarter takes a detection callback, a script runner and a
 * clock, and runs the close script and then the start script. A table of scripted runner results
 * checks four things: the wasRunning flag, the error text, how many scripts ran with which
 * deadlines, and the pause between the two scripts, measured on a fake clock.
 */
#include <gtest/gtest.h>

#include "installer/restart.h"
#include "tests/support/fake_clock.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;

// The folder name holds a typographic apostrophe. Checking the close script against
// closeScript(codex.Dir, codex.Exe) shows the restarter passes the detected fields through
// unchanged.
const codexPackage codex{"OpenAI.Codex_2p2nqsd0c76g0", "App", "OpenAI.Codex", "C:\\Program Files\\WindowsApps\\Bob’s Codex",
                         "Codex"};

TEST(CloseScript, QuotesTheFolderAndTheExecutable) {
  // Every single quote, straight or typographic, is doubled inside the single-quoted values,
  // because PowerShell also ends a single-quoted string at typographic quotes.
  std::string s = closeScript("C:\\Apps\\Bob's ‘x’", "Co'dex");
  EXPECT_TRUE(s.starts_with("$dir = 'C:\\Apps\\Bob''s ‘‘x’’'\n$exe = 'Co''dex'\n")) << s;
  // The script's last output is the literal closed, the word the restarter looks for in the close
  // run's output.
  EXPECT_TRUE(s.ends_with("'closed'"));
  // The app is started through shell:AppsFolder as family!appId.
  EXPECT_EQ(startScript("Fam_1", "App"), "Start-Process 'shell:AppsFolder\\Fam_1!App'");
}

// wasRunning and the 800 ms pause come only when the close output is exactly "closed"; a warning
// line before it counts as not running. Error texts get a close or start prefix and keep only the
// first output line. When there is no output, or the run was stopped for hanging, the runner's own
// error is used. A missing app, an empty folder or a failed detection runs no script at all.
TEST(Restart, ClosesThenStartsAndSaysWhetherCodexRan) {
  struct {
    const char* name;
    detection found;
    toolRun close;
    toolRun start;
    bool wasRunning;
    std::string error;
    int runs;               // PowerShell runs made
    duration waited;        // the pause between close and start
  } cases[] = {
      {"not running", {codex, {}}, {"none", {}}, {"", {}}, false, "", 2, 0s},
      {"closed", {codex, {}}, {"closed", {}}, {"", {}}, true, "", 2, 800ms},
      {"closed with a warning", {codex, {}}, {"WARNING: slow\r\nclosed", {}}, {"", {}}, false, "", 2, 0s},
      {"start fails", {codex, {}}, {"closed", {}}, {"Start-Process : 找不到应用\r\nmore", error::make("x")}, true,
       "打开 Codex 失败：Start-Process : 找不到应用", 2, 800ms},
      {"close fails", {codex, {}}, {"Get-Process : 拒绝访问", error::make("x")}, {"", {}}, false,
       "关闭 Codex 失败：Get-Process : 拒绝访问", 1, 0s},
      // Without output the runner's own error says what happened, never an empty message.
      {"PowerShell does not start", {codex, {}}, {"", error::make("无法启动 powershell.exe：拒绝访问。")}, {}, false,
       "关闭 Codex 失败：无法启动 powershell.exe：拒绝访问。", 1, 0s},
      {"close hangs", {codex, {}},
       {"WARNING: 等待中", error::make("powershell.exe 运行超过 60 秒没有结束，已被停止"), true}, {}, false,
       "关闭 Codex 失败：powershell.exe 运行超过 60 秒没有结束，已被停止", 1, 0s},
      {"start hangs", {codex, {}}, {"none", {}}, {"", error::make("powershell.exe 运行超过 30 秒没有结束，已被停止"), true},
       false, "打开 Codex 失败：powershell.exe 运行超过 30 秒没有结束，已被停止", 2, 0s},
      {"not installed", {std::nullopt, {}}, {}, {}, false, "没有检测到 Codex", 0, 0s},
      {"no folder", {codexPackage{"F", "App", "N", "", "E"}, {}}, {}, {}, false, "没有检测到 Codex", 0, 0s},
      {"detection fails", {std::nullopt, error::make("找不到 Windows PowerShell")}, {}, {}, false,
       "找不到 Windows PowerShell", 0, 0s},
  };
  for (const auto& c : cases) {
    testing::fakeClock clock;
    // With autoAdvance the fake clock jumps over any wait, so the elapsed time equals the pause
    // the restarter asked for.
    clock.autoAdvance = true;
    timePoint began = clock.now();
    std::vector<std::string> scripts;
    std::vector<std::optional<duration>> deadlines;
    codexRestarter restarter([&] { return c.found; },
                             [&](std::string_view s, const runLimits& limits) {
                               scripts.emplace_back(s);
                               deadlines.push_back(limits.deadline);
                               // The first script run gets the close result and any later one gets
                               // the start result.
                               return scripts.size() == 1 ? c.close : c.start;
                             },
                             clock);
    restartResult r = restarter.restart();
    EXPECT_EQ(r.wasRunning, c.wasRunning) << c.name;
    EXPECT_EQ(r.err.text(), c.error) << c.name;
    ASSERT_EQ(scripts.size(), static_cast<std::size_t>(c.runs)) << c.name;
    EXPECT_EQ(clock.now() - began, c.waited) << c.name;
    if (c.runs >= 1) {
      EXPECT_EQ(scripts[0], closeScript(codex.Dir, codex.Exe)) << c.name;
      EXPECT_EQ(deadlines[0], closeDeadline) << c.name;
    }
    if (c.runs == 2) {
      EXPECT_EQ(scripts[1], startScript(codex.Family, codex.AppId)) << c.name;
      EXPECT_EQ(deadlines[1], startDeadline) << c.name;
    }
  }
}

}  // namespace
}  // namespace veltrania
