// The real runner under Windows (Wine here) against our PowerShell stand-in.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "installer/detect.h"
#include "installer/powershell.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace veltrania {
namespace {

using nlohmann::json;

json pkg(const std::string& name, const std::string& family, std::optional<std::string> exe = "Codex") {
  json p = {{"family", family}, {"appId", "App"}, {"name", name}, {"dir", "C:\\Program Files\\WindowsApps\\" + name}};
  if (exe) p["exe"] = *exe;
  return p;
}

TEST(PowerShellRunner, ScriptArrivesAsExactlyOneArgument) {
  testing::sandbox box;
  box.useFakePowershell(json::object());
  // Mixes quotes, backslash runs, a trailing backslash, tabs and CR LF, all of which the quoting
  // must carry through.
  std::string script = "Write-Output \"C:\\Users\\张伟\\\" 'Bob’’s' \\\\\"\n\t$x = \"a\\\"b\"\r\nexit 3 # \\";
  toolRun r = powershell(script);
  // The stand-in does not know this script: it says so and fails like the wrapper would.
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.output, "fakeps: unrecognised script");
  auto log = box.fakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["script"], script);
  EXPECT_EQ(log[0]["args"], json(powershellArgs(script)));
}

TEST(PowerShellRunner, ARunPastItsDeadlineIsEndedWithEverythingItStarted) {
  testing::sandbox box;
  fs::path pidFile = box.root / "sleeper.pid";
  box.useFakePowershell({{"hang", pathText(pidFile)}});
  testing::fakeClock clock;
  toolRun r;
  // The injected fake clock lets the test end the wait by advancing time instead of sleeping; the
  // empty liftedBy means nothing lifts the deadline.
  std::thread run([&] { r = powershell(detectScript, {detectDeadline, "", &clock}); });
  // The hung PowerShell has started a child that holds the output pipe as well.
  ASSERT_TRUE(testing::waitFor([&] { return readFile(pidFile).value_or("").size() > 0; }, std::chrono::seconds(60)));
  // Advancing by exactly the deadline is enough to end the run.
  clock.advance(detectDeadline);
  run.join();
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.err.text(), "powershell.exe 运行超过 60 秒没有结束，已被停止");
  // For a timed-out run, toolMessage is the error text itself.
  EXPECT_EQ(toolMessage(r), r.err.text());

  // The child must end as well, not only powershell.exe.
  DWORD pid = static_cast<DWORD>(std::stoul(*readFile(pidFile)));
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (child) {
    EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0) << "the child outlived its deadline";
    CloseHandle(child);
  }
}

TEST(PowerShellRunner, MissingPowerShellIsAnError) {
  testing::sandbox box;  // PATH holds only an empty folder
  toolRun r = powershell("Get-Date");
  EXPECT_TRUE(r.err);
  EXPECT_NE(r.err.text().find("PowerShell"), std::string::npos);
  // Detection passes the runner's failure on as its own error.
  detection d = codexDetector(powershell, systemClock()).detect();
  EXPECT_TRUE(d.err);
}

TEST(CodexDetection, ThroughTheRealRunner) {
  testing::sandbox box;
  codexDetector detector(powershell, systemClock());
  struct {
    const char* name;
    json packages;
    std::optional<codexPackage> want;
  } cases[] = {
      {"installed",
       {pkg("Microsoft.Paint", "Microsoft.Paint_8wekyb3d8bbwe"), pkg("OpenAI.Codex", "OpenAI.Codex_2p2nqsd0c76g0")},
       codexPackage{"OpenAI.Codex_2p2nqsd0c76g0", "App", "OpenAI.Codex", "C:\\Program Files\\WindowsApps\\OpenAI.Codex",
                    "Codex"}},
      {"not installed", {pkg("Microsoft.Paint", "Microsoft.Paint_8wekyb3d8bbwe")}, std::nullopt},
      {"ChatGPT listed first",
       {pkg("OpenAI.ChatGPT-Desktop", "OpenAI.ChatGPT-Desktop_2p2nqsd0c76g0", "ChatGPT"),
        pkg("OpenAI.Codex", "OpenAI.Codex_2p2nqsd0c76g0")},
       codexPackage{"OpenAI.ChatGPT-Desktop_2p2nqsd0c76g0", "App", "OpenAI.ChatGPT-Desktop",
                    "C:\\Program Files\\WindowsApps\\OpenAI.ChatGPT-Desktop", "ChatGPT"}},
      {"no Executable", {pkg("OpenAI.Codex", "OpenAI.Codex_2p2nqsd0c76g0", std::nullopt)},
       codexPackage{"OpenAI.Codex_2p2nqsd0c76g0", "App", "OpenAI.Codex", "C:\\Program Files\\WindowsApps\\OpenAI.Codex",
                    ""}},
  };
  for (const auto& c : cases) {
    box.useFakePowershell({{"packages", c.packages}});
    detection d = detector.detect();
    EXPECT_FALSE(d.err) << c.name << ": " << d.err.text();
    EXPECT_EQ(d.pkg, c.want) << c.name;
  }
  // Detection runs the shared detection script.
  EXPECT_EQ(box.fakeLog().back()["script"], detectScript);
}

TEST(CodexDetection, ThrowingScriptGivesErrorAndMessage) {
  testing::sandbox box;
  box.useFakePowershell({{"throw", "Get-AppxPackage : 拒绝访问。"}});
  toolRun r = powershell(detectScript);
  EXPECT_TRUE(r.err);
  // The output is exactly the exception message printed by the wrapper's catch.
  EXPECT_EQ(r.output, "Get-AppxPackage : 拒绝访问。");
  EXPECT_EQ(firstLine(r.output), "Get-AppxPackage : 拒绝访问。");
}

TEST(CodexDetection, CacheHoldsAnswersButNotFailures) {
  testing::sandbox box;
  // The cache is process-wide, so the test starts and ends with it empty.
  forgetCodex();
  box.useFakePowershell({{"throw", "boom"}});
  EXPECT_TRUE(findCodex().err);
  box.setFakeState({{"packages", {pkg("OpenAI.Codex", "OpenAI.Codex_2p2nqsd0c76g0")}}});
  EXPECT_TRUE(findCodex().pkg.has_value());  // the failure was not cached
  box.setFakeState({{"packages", json::array()}});
  EXPECT_TRUE(findCodex().pkg.has_value());  // the answer is
  // Two runs so far, the failure and the first answer; the cached call ran nothing.
  EXPECT_EQ(box.fakeLog().size(), 2u);
  forgetCodex();
  // After forgetting, detection runs again and sees the empty list.
  EXPECT_FALSE(findCodex().pkg.has_value());
  EXPECT_EQ(box.fakeLog().size(), 3u);
  forgetCodex();
}

}  // namespace
}  // namespace veltrania
