/*
 * Tests sharedUi, which a poll thread feeds. Each cycle calls snapshot, publishes the result with
 * the theme from readTheme, calls invalidate when something changed, and waits on the clock for
 * the interval pollInterval picks from the install and login phases; poke ends that wait early.
 * Background jobs run concurrently and queue their continuations under mu in the order they
 * finish. takeShared hands those continuations to the frame together with the latest snapshot and
 * theme. A fakeClock lets the tests step time and count the waits that began.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/shared_ui.h"
#include "tests/support/fake_clock.h"
#include "tests/support/wait.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::fakeClock;
using testing::gate;
using testing::waitFor;

// Returns a helperState that differs from the default only in its install and login phases.
helperState withPhases(installPhase install, loginPhase login) {
  helperState s;
  s.Install.Phase = install;
  s.Login.Phase = login;
  return s;
}

TEST(PollInterval, QuickOnlyWhileSomethingIsUnderWay) {
  using ip = installPhase;
  using lp = loginPhase;
  struct {
    installPhase install;
    loginPhase login;
    duration want;
  } cases[] = {
      {ip::idle, lp::idle, 4s},    {ip::downloading, lp::idle, 1s}, {ip::installing, lp::done, 1s},
      {ip::done, lp::waiting, 1s}, {ip::error, lp::idle, 4s},       {ip::done, lp::error, 4s},
  };
  // The shown cases give 1s while either phase is downloading, installing or waiting, and 4s when
  // both are idle, done or error.
  for (const auto& c : cases) {
    EXPECT_EQ(pollInterval(withPhases(c.install, c.login)), c.want) << phaseName(c.install) << phaseName(c.login);
  }
}

// Runs the poll of a sharedUi on its own thread with a fake clock and a scripted snapshot.
class Poll : public ::testing::Test {
 protected:
  fakeClock clock;
  sharedUi ui{clock};
  std::mutex stateMu;
  helperState next;
  std::atomic<int> cycles = 0;
  std::atomic<int> frames = 0;
  std::thread poller;

  void SetUp() override {
    // Counts each cycle and returns whatever set last stored; stateMu is held because the poll
    // thread reads next while the test writes it.
    ui.snapshot = [this] {
      ++cycles;
      std::lock_guard lock(stateMu);
      return next;
    };
    ui.readTheme = [] { return true; };
    ui.invalidate = [this] { ++frames; };
  }
  void TearDown() override {
    // stopPoll comes first so the poll loop can end and the join can return.
    ui.stopPoll();
    if (poller.joinable()) poller.join();
  }
  void start() {
    poller = std::thread([this] { ui.poll(); });
  }
  void set(helperState s) {
    std::lock_guard lock(stateMu);
    next = std::move(s);
  }
};

TEST_F(Poll, PublishesAtOnceThenWaitsByPhase) {
  set(withPhases(installPhase::downloading, loginPhase::idle));
  start();
  // awaitWait(1) returns once the first cycle has finished and its wait has begun, so the
  // published state can be inspected without racing the poll.
  ASSERT_TRUE(clock.awaitWait(1));
  EXPECT_EQ(clock.lastRequested(), 1s);
  {
    std::lock_guard lock(ui.mu);
    EXPECT_TRUE(ui.hasData);
    EXPECT_TRUE(ui.dark);
    EXPECT_EQ(ui.shared.Install.Phase, installPhase::downloading);
  }
  EXPECT_EQ(frames, 1);

  set(withPhases(installPhase::error, loginPhase::idle));
  // 999ms then 1ms: the second cycle runs only once the whole 1s interval has passed.
  clock.advance(999ms);
  EXPECT_EQ(cycles, 1);  // not yet
  clock.advance(1ms);
  ASSERT_TRUE(clock.awaitWait(2));
  EXPECT_EQ(cycles, 2);
  EXPECT_EQ(clock.lastRequested(), 4s);
  EXPECT_EQ(frames, 2);

  clock.advance(4s);
  ASSERT_TRUE(clock.awaitWait(3));
  EXPECT_EQ(clock.lastRequested(), 4s);
  EXPECT_EQ(frames, 2) << "nothing changed, nothing to draw";
}

TEST_F(Poll, PokesWhileBusyGiveExactlyOneExtraCycle) {
  gate entered, release;
  std::atomic<bool> holdFirst = true;
  ui.snapshot = [&] {
    ++cycles;
    if (holdFirst.exchange(false)) {
      entered.open();
      release.wait();
    }
    return helperState();
  };
  start();
  entered.wait();
  // These pokes arrive while snapshot is blocked, and they do not add up: the three together cost
  // a single extra cycle.
  ui.poke();
  ui.poke();
  ui.poke();
  release.open();
  // The first wait ends at once on the token; the second one sleeps.
  ASSERT_TRUE(waitFor([&] { return clock.waitsStarted() >= 2 && clock.sleepers() == 1; }));
  EXPECT_EQ(cycles, 2);
  EXPECT_EQ(clock.waitsStarted(), 2);
}

// A snapshot that throws skips that cycle's publish and frame, but the poll still goes on to its
// wait.
TEST_F(Poll, AProbeThatThrowsCostsOneCycleNotTheProgram) {
  std::atomic<bool> throwNext = true;
  set(withPhases(installPhase::downloading, loginPhase::idle));
  ui.snapshot = [&] {
    ++cycles;
    if (throwNext.exchange(false))
      throw std::filesystem::filesystem_error("status", std::make_error_code(std::errc::too_many_symbolic_link_levels));
    std::lock_guard lock(stateMu);
    return next;
  };
  start();
  ASSERT_TRUE(clock.awaitWait(1));
  EXPECT_EQ(frames, 0);
  {
    std::lock_guard lock(ui.mu);
    EXPECT_FALSE(ui.hasData);
  }
  // With no snapshot yet, the interval is whatever the poll falls back to, so the test advances by
  // lastRequested instead of a fixed time.
  clock.advance(clock.lastRequested());
  ASSERT_TRUE(clock.awaitWait(2));
  EXPECT_EQ(cycles, 2);
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(clock.lastRequested(), 1s);  // the snapshot that came through sets the pace again
}

TEST_F(Poll, PokeEndsAWaitEarly) {
  start();
  ASSERT_TRUE(clock.awaitWait(1));
  // The clock is never advanced, so only the poke can start the second cycle.
  ui.poke();
  ASSERT_TRUE(clock.awaitWait(2));
  EXPECT_EQ(cycles, 2);
}

TEST(Background, ContinuationsQueueInFinishingOrderAndWakeThePoll) {
  fakeClock clock;
  std::atomic<int> frames = 0;
  std::vector<int> ran;
  gate firstMayFinish;
  {
    sharedUi ui(clock);
    ui.invalidate = [&] { ++frames; };
    // The first job is held on a gate so that the second finishes first; the queue reaching one
    // entry confirms this before the gate opens. Each finished job calls invalidate, which gives
    // the two frames.
    ui.background([&] {
      firstMayFinish.wait();
      return continuation([&] { ran.push_back(1); });
    });
    ui.background([&] { return continuation([&] { ran.push_back(2); }); });
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lock(ui.mu);
      return ui.queue.size() == 1;
    }));
    firstMayFinish.open();
    ASSERT_TRUE(waitFor([&] { return frames == 2; }));

    helperState st;
    st.Codex.model = "kept until the first snapshot";
    bool isDark = true;
    // Before any publish, takeShared leaves st untouched but still sets isDark, here to false.
    auto taken = ui.takeShared(st, isDark);
    EXPECT_EQ(st.Codex.model, "kept until the first snapshot");
    EXPECT_FALSE(isDark);
    for (auto& c : taken) c();
    EXPECT_EQ(ran, (std::vector<int>{2, 1}));
    EXPECT_TRUE(ui.takeShared(st, isDark).empty());
    // The finished jobs poked: the next wait ends at once.
    EXPECT_TRUE(ui.pokeCh.wait(4s));
  }
}

TEST(Background, AJobThatThrowsBecomesAMessageNotTheEndOfTheProgram) {
  std::vector<std::string> shown;
  std::vector<std::string> ran;
  sharedUi ui;
  ui.jobFailed = [&](const std::string& m) { shown.push_back(m); };
  // Both a std::exception and a thrown int still queue an entry, so the queue reaches three;
  // running the entries then passes jobFailedMessage to jobFailed once for each failing job.
  ui.background([]() -> continuation { throw std::out_of_range("stod"); });
  ui.background([]() -> continuation { throw 42; });
  ui.background([&] { return continuation([&] { ran.push_back("fine"); }); });
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(ui.mu);
    return ui.queue.size() == 3;
  }));
  helperState st;
  bool isDark = false;
  for (auto& c : ui.takeShared(st, isDark)) c();
  EXPECT_EQ(shown, (std::vector<std::string>{jobFailedMessage, jobFailedMessage}));
  EXPECT_EQ(ran, (std::vector<std::string>{"fine"}));
}

TEST(Background, TakeSharedCopiesTheSnapshotOnceOneArrived) {
  sharedUi ui;
  helperState published;
  published.Codex.model = "gpt-5";
  published.SignedIn = true;
  // The second argument of publish is the dark-theme flag, which takeShared copies into isDark.
  ui.publish(published, true);
  helperState st;
  bool isDark = false;
  ui.takeShared(st, isDark);
  EXPECT_EQ(st.Codex.model, "gpt-5");
  EXPECT_TRUE(st.SignedIn);
  EXPECT_TRUE(isDark);

  // Until the next snapshot, what the frame wrote into its copy stays.
  st.Install.Phase = installPhase::downloading;
  ui.takeShared(st, isDark);
  EXPECT_EQ(st.Install.Phase, installPhase::downloading);
  ui.markEdited();
  EXPECT_TRUE(ui.publish(published, true)) << "after a local edit, even an equal snapshot is news";
  ui.takeShared(st, isDark);
  // The republished snapshot overwrites the frame's local edit, so Install.Phase returns to its
  // default, idle.
  EXPECT_EQ(st.Install.Phase, installPhase::idle);
}

// generation counts accepted publishes. Repeating the same state and theme returns false and
// leaves it unchanged, while a theme change and a model change each add one.
TEST(Background, AnUnchangedSnapshotIsNeitherCopiedNorRedrawn) {
  sharedUi ui;
  helperState published;
  published.Codex.model = "gpt-5";
  EXPECT_TRUE(ui.publish(published, false));
  std::uint64_t was = ui.generation;
  EXPECT_FALSE(ui.publish(published, false));
  EXPECT_EQ(ui.generation, was);
  EXPECT_TRUE(ui.publish(published, true)) << "the theme changed";
  published.Codex.model = "o3";
  EXPECT_TRUE(ui.publish(published, true));
  EXPECT_EQ(ui.generation, was + 2);
}

}  // namespace
}  // namespace veltrania
