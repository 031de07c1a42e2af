#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "installer/detect.h"
#include "tests/support/fake_clock.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;

TEST(ParseDetection, TheLastLineOfFivePartsOrNotInstalled) {
  const codexPackage codex{"OpenAI.Codex_2p2nqsd0c76g0", "App", "OpenAI.Codex", "C:\\WindowsApps\\Codex", "Codex"};
  struct {
    std::string_view output;
    std::optional<codexPackage> want;
  } cases[] = {
      {"OpenAI.Codex_2p2nqsd0c76g0|App|OpenAI.Codex|C:\\WindowsApps\\Codex|Codex", codex},
      {"F|App|N|D|", codexPackage{"F", "App", "N", "D", ""}},
      // PowerShell's warnings come before the answer and must not become part of the package.
      {"WARNING: 部署服务很慢\r\nOpenAI.Codex_2p2nqsd0c76g0|App|OpenAI.Codex|C:\\WindowsApps\\Codex|Codex\r\n", codex},
      {"a|b|c|d|e|f\nWARNING: x | y\nOpenAI.Codex_2p2nqsd0c76g0|App|OpenAI.Codex|C:\\WindowsApps\\Codex|Codex", codex},
      {"OpenAI.Codex_2p2nqsd0c76g0|App|OpenAI.Codex|C:\\WindowsApps\\Codex|Codex\nWARNING: only this", codex},
      {"", std::nullopt},
      {"F|A|N|D", std::nullopt},
      {"|A|N|D|E", std::nullopt},
      {"F|App|N|D|E|extra", std::nullopt},
      {"some warning text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDetection(c.output), c.want) << c.output;
}

class Detection : public ::testing::Test {
 protected:
  testing::fakeClock clock;
  std::atomic<int> runs = 0;
  toolRun answer{"F|App|N|D|E", {}};
  codexDetector detector{[this](std::string_view script, const runLimits& limits) {
                           ++runs;
                           EXPECT_EQ(script, detectScript);
                           // A hung detection would hold the lock, and the status poll, for good.
                           EXPECT_EQ(limits.deadline, detectDeadline);
                           return answer;
                         },
                         clock};
};

TEST_F(Detection, AnswersAreCachedForThirtySeconds) {
  answer = {"", {}};  // not installed is an answer too
  EXPECT_EQ(detector.find().pkg, std::nullopt);
  answer = {"F|App|N|D|E", {}};
  clock.advance(29s);
  EXPECT_EQ(detector.find().pkg, std::nullopt);
  EXPECT_EQ(runs, 1);
  clock.advance(1s);
  EXPECT_EQ(detector.find().pkg->Family, "F");
  EXPECT_EQ(runs, 2);
}

TEST_F(Detection, FailuresAreReturnedAndNeverCached) {
  answer = {"Get-AppxPackage : 拒绝访问。", error::make("PowerShell 运行失败（退出代码 1）")};
  detection d = detector.find();
  EXPECT_TRUE(d.err);
  EXPECT_EQ(d.pkg, std::nullopt);
  EXPECT_TRUE(detector.find().err);
  EXPECT_EQ(runs, 2);

  answer = {"F|App|N|D|E", {}};
  EXPECT_FALSE(detector.find().err);
  answer = {"", error::make("broken")};
  EXPECT_FALSE(detector.find().err);  // the good answer still counts
  EXPECT_EQ(runs, 3);
}

TEST_F(Detection, ForgetMakesTheNextFindDetectAfresh) {
  detector.find();
  detector.forget();
  detector.find();
  EXPECT_EQ(runs, 2);
}

TEST_F(Detection, ConcurrentCallersShareOneRun) {
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_EQ(detector.find().pkg->Name, "N"); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace veltrania
