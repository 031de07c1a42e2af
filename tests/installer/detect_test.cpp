#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "installer/detect.h"
#include "tests/support/fake_clock.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;

TEST(ParseDetection, FivePartsOrNotInstalled) {
  EXPECT_EQ(parseDetection("OpenAI.Codex_2p2nqsd0c76g0|App|OpenAI.Codex|C:\\WindowsApps\\Codex|Codex"),
            (codexPackage{"OpenAI.Codex_2p2nqsd0c76g0", "App", "OpenAI.Codex", "C:\\WindowsApps\\Codex", "Codex"}));
  EXPECT_EQ(parseDetection("F|App|N|D|"), (codexPackage{"F", "App", "N", "D", ""}));
  EXPECT_EQ(parseDetection("F|App|N|D|E|extra"), (codexPackage{"F", "App", "N", "D", "E"}));
  for (std::string_view notInstalled : {"", "F|A|N|D", "|A|N|D|E", "some warning text"}) {
    EXPECT_EQ(parseDetection(notInstalled), std::nullopt) << notInstalled;
  }
}

class Detection : public ::testing::Test {
 protected:
  testing::fakeClock clock;
  std::atomic<int> runs = 0;
  toolRun answer{"F|App|N|D|E", {}};
  codexDetector detector{[this](std::string_view script) {
                           ++runs;
                           EXPECT_EQ(script, detectScript);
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
