// When the runner gives up on a child: the deadline, and the text that lifts it. The Windows side
// (the job object that ends the whole tree) is tested under Wine with the PowerShell stand-in.
#include <gtest/gtest.h>

#include <thread>

#include "core/process.h"
#include "tests/support/fake_clock.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;

TEST(ChildWatch, GivesUpOnlyWhenTheDeadlinePassesFirst) {
  testing::fakeClock clock;
  {
    childWatch w({60s, "", &clock});
    w.wrote("WARNING: 慢\r\n");
    clock.advance(60s);
    EXPECT_TRUE(w.waitForEnd());  // still running at its deadline
    EXPECT_EQ(w.output(), "WARNING: 慢\r\n");
  }
  {
    childWatch w({60s, "", &clock});
    w.wrote("F|A|N|D|E");
    w.outputEnded();
    w.exited();
    clock.advance(61s);
    EXPECT_FALSE(w.waitForEnd());  // it had finished in time
  }
  {
    childWatch w({std::nullopt, "", &clock});
    EXPECT_FALSE(w.deadlineApplies());
    std::thread child([&] {
      clock.advance(24h);
      w.outputEnded();
      w.exited();
    });
    EXPECT_FALSE(w.waitForEnd());
    child.join();
  }
}

TEST(ChildWatch, TheLiftingTextEndsTheDeadlineEvenWhenItArrivesInPieces) {
  testing::fakeClock clock;
  struct {
    const char* name;
    std::vector<std::string> pieces;
    bool lifted;
  } cases[] = {
      {"whole", {"ELEVATING\r\n"}, true},
      {"split", {"EL", "EVAT", "ING"}, true},
      {"after other output", {"WARNING: x\r\nELEV", "ATING\r\n"}, true},
      {"split across a long read", {std::string(5000, 'x') + "ELEVA", "TING"}, true},
      {"never", {"ELEVATE", "D"}, false},
  };
  for (const auto& c : cases) {
    childWatch w({60s, "ELEVATING", &clock});
    for (const auto& p : c.pieces) w.wrote(p);
    EXPECT_EQ(w.deadlineApplies(), !c.lifted) << c.name;
  }

  // Lifted while the runner waits: it goes on waiting past the deadline for the child to end.
  childWatch w({60s, "ELEVATING", &clock});
  bool gaveUp = true;
  std::thread runner([&] { gaveUp = w.waitForEnd(); });
  ASSERT_TRUE(clock.awaitWait(1));
  w.wrote("ELEVATING");
  clock.advance(10min);
  w.outputEnded();
  w.exited();
  runner.join();
  EXPECT_FALSE(gaveUp);
}

}  // namespace
}  // namespace veltrania
