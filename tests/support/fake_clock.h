// A clock that only moves when the test says so. Waits on it end when the test advances past
// their deadline or when their condition comes true; the test can see who is waiting and for how
// long they asked to wait.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include "core/clock.h"

namespace veltrania::testing {

class fakeClock final : public monotonicClock {
 public:
  timePoint now() override;
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, timePoint deadline,
                 const std::function<bool()>& ready) override;

  void advance(duration d);
  // When set, a wait that nothing ends early moves the clock straight to its deadline, so
  // sequential code with sleeps runs to the end at once.
  std::atomic<bool> autoAdvance = false;
  int sleepers();           // threads inside a wait right now
  int waitsStarted();       // waits begun so far
  duration lastRequested(); // how long the latest wait asked for
  // Blocks (in real time, up to 10 s) until `n` waits have begun and a thread is asleep in one.
  bool awaitWait(int n);

 private:
  std::atomic<std::int64_t> ticks_{1'000'000'000'000};
  std::mutex regMu_;
  std::multiset<std::condition_variable*> waiting_;
  int waits_ = 0;
  duration last_{};
};

}  // namespace veltrania::testing
