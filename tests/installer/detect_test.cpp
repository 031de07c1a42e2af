#include <gtest/gtest.h>

#include <system_error>

#include <atomic>
#include <deque>
#include <thread>

#include "core/shared_ui.h"
#include "installer/detect.h"
#include "tests/support/fake_clock.h"
#include "tests/support/wait.h"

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

TEST_F(Detection, ThePollsAnswerIsTheNewestDetectionsWhoeverRanIt) {
  std::vector<std::function<void()>> spawned;
  codexDetector probe(
      [this](std::string_view, const runLimits&) {
        ++runs;
        return answer;
      },
      clock, [&](std::function<void()> task) { spawned.push_back(std::move(task)); });
  int changes = 0;
  auto ask = [&] { return probe.foundNow([&] { ++changes; }); };

  EXPECT_EQ(ask(), std::nullopt);  // nothing known yet; a detection is on its way
  EXPECT_EQ(ask(), std::nullopt);
  ASSERT_EQ(spawned.size(), 1u);
  spawned[0]();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ask(), true);
  EXPECT_EQ(spawned.size(), 1u);

  // The install task detects afresh right after installing (here: the package went away).
  answer = {"", {}};
  probe.forget();
  probe.find();
  EXPECT_EQ(ask(), false);
  EXPECT_EQ(spawned.size(), 1u) << "that detection was the poll's answer too";

  clock.advance(30s);
  EXPECT_EQ(ask(), false);
  EXPECT_EQ(spawned.size(), 2u);
  EXPECT_EQ(runs, 2);
}

// A detection that throws (no thread for PowerShell's output, no memory) or a task that cannot be
// started is a failed detection: the last answer stands, nothing escapes the task, and the next
// question asks again.
TEST_F(Detection, AThrowInTheDetectionOrItsTaskIsAFailedDetection) {
  bool throwing = true, spawnFails = false;
  std::vector<std::function<void()>> spawned;
  codexDetector probe(
      [&](std::string_view, const runLimits&) -> toolRun {
        ++runs;
        if (throwing) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return answer;
      },
      clock,
      [&](std::function<void()> task) {
        if (spawnFails) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        spawned.push_back(std::move(task));
      });
  EXPECT_EQ(probe.foundNow(nullptr), std::nullopt);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_NO_THROW(spawned[0]());
  // A failed detection is an answer all the same: not found (the window stops checking).
  throwing = false;
  spawnFails = true;
  EXPECT_NO_THROW(EXPECT_EQ(probe.foundNow(nullptr), false));
  spawnFails = false;
  EXPECT_EQ(probe.foundNow(nullptr), false);
  ASSERT_EQ(spawned.size(), 2u) << "asked again after both failures";
  spawned[1]();
  EXPECT_EQ(probe.foundNow(nullptr), true);
}

// Get-AppxPackage hangs (a deployment service that never answers): the status poll goes on
// with the last known answer, and the download's progress reaches the window every second.
TEST(DetectionInThePoll, AHangingDetectionNeverHoldsUpProgress) {
  testing::fakeClock clock;
  testing::gate hangUp;  // opened at the end: the hung run gives up as at its deadline
  std::atomic<bool> hang = false;
  std::atomic<int> runs = 0;
  std::mutex tasksMu;
  std::deque<std::thread> tasks;
  codexDetector detector(
      [&](std::string_view, const runLimits&) {
        ++runs;
        if (!hang) return toolRun{"F|App|N|D|E", {}};
        hangUp.wait();
        return toolRun{"", error::make("PowerShell 没有在 60 秒内结束")};
      },
      clock,
      [&](std::function<void()> task) {
        std::lock_guard lock(tasksMu);
        tasks.emplace_back(std::move(task));
      });

  sharedUi ui(clock);
  std::atomic<std::int64_t> downloaded = 0;
  auto installed = [&] { return detector.foundNow([&] { ui.poke(); }); };
  ui.snapshot = [&] {
    helperState s;
    s.CodexInstalled = installed().value_or(false);
    s.Install.Phase = installPhase::downloading;
    s.Install.Downloaded = downloaded;
    return s;
  };
  auto published = [&] {
    std::lock_guard lock(ui.mu);
    return ui.shared;
  };
  auto joinTasks = [&] {
    for (;;) {
      std::thread t;
      {
        std::lock_guard lock(tasksMu);
        if (tasks.empty()) return;
        t = std::move(tasks.front());
        tasks.pop_front();
      }
      t.join();
    }
  };
  std::thread poller([&] { ui.poll(); });
  // However the test ends: the hung run gives up, and the poll and the tasks end with it.
  struct atEnd {
    std::function<void()> run;
    ~atEnd() { run(); }
  } finish{[&] {
    hangUp.open();
    ui.stopPoll();
    poller.join();
    joinTasks();
  }};

  // The first answer arrives on the detection's own task, and the poll hears of it at once.
  ASSERT_TRUE(testing::waitFor([&] { return published().CodexInstalled; }));
  EXPECT_EQ(runs, 1);

  // Thirty seconds on, the answer is due again, and this time PowerShell hangs.
  hang = true;
  int waits = clock.waitsStarted();
  clock.advance(30s);
  ASSERT_TRUE(clock.awaitWait(waits + 1));
  for (std::int64_t second = 1; second <= 5; ++second) {
    downloaded = second * 1000;
    waits = clock.waitsStarted();
    clock.advance(1s);
    ASSERT_TRUE(clock.awaitWait(waits + 1)) << "second " << second;
    helperState s = published();
    EXPECT_EQ(s.Install.Downloaded, second * 1000);
    EXPECT_TRUE(s.CodexInstalled) << "the last known answer stands meanwhile";
    EXPECT_EQ(clock.lastRequested(), 1s);
  }
  // The hanging detection runs on a task of its own, which may only now have reached PowerShell.
  ASSERT_TRUE(testing::waitFor([&] { return runs.load() >= 2; }));
  EXPECT_EQ(runs, 2) << "one detection at a time";

  hangUp.open();
  joinTasks();
  EXPECT_EQ(detector.foundNow(nullptr), true) << "a failed detection is no answer";
}

}  // namespace
}  // namespace veltrania
