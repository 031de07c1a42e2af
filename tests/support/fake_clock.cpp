/*
 * A monotonic clock whose time is an atomic tick count that moves only through advance or, when
 * autoAdvance is set, through a wait itself. Each wait is counted and its requested length
 * recorded under regMu_. A blocking wait also registers its condition variable so advance can wake
 * it. Tests poll sleepers, waitsStarted or awaitWait to know a thread is parked before they
 * advance.
 */
#include "tests/support/fake_clock.h"

#include <thread>

#include "tests/support/wait.h"

namespace veltrania::testing {

timePoint fakeClock::now() { return timePoint(duration(ticks_.load())); }

void fakeClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, timePoint deadline,
                          const std::function<bool()>& ready) {
  if (autoAdvance) {
    {
      std::lock_guard reg(regMu_);
      ++waits_;
      last_ = deadline - now();
    }
    if (!ready()) {
      std::int64_t target = deadline.time_since_epoch().count();
      // The compare-exchange only ever raises the ticks: from 100 with a target of 150 they become
      // 150, but if another thread already moved them to 200, the failed exchange reloads t and
      // the loop ends with 200 kept.
      for (std::int64_t t = ticks_.load(); t < target && !ticks_.compare_exchange_weak(t, target);) {
      }
    }
    return;
  }
  {
    std::lock_guard reg(regMu_);
    // A multiset, because several threads may wait on the same condition variable; erasing through
    // find removes one entry, not all of them.
    waiting_.insert(&cv);
    ++waits_;
    last_ = deadline - now();
  }
  // advance() notifies without the waiter's mutex, so a notification can fall between our check
  // and our sleep; the short real-time re-check closes that gap.
  while (!ready() && now() < deadline) cv.wait_for(lock, std::chrono::milliseconds(2));
  std::lock_guard reg(regMu_);
  waiting_.erase(waiting_.find(&cv));
}

void fakeClock::advance(duration d) {
  // The ticks move before the notify, so a woken waiter already sees the new time.
  ticks_ += d.count();
  std::lock_guard reg(regMu_);
  for (auto* cv : waiting_) cv->notify_all();
}

int fakeClock::sleepers() {
  std::lock_guard reg(regMu_);
  return static_cast<int>(waiting_.size());
}

int fakeClock::waitsStarted() {
  std::lock_guard reg(regMu_);
  return waits_;
}

duration fakeClock::lastRequested() {
  std::lock_guard reg(regMu_);
  return last_;
}

bool fakeClock::awaitWait(int n) {
  return waitFor([&] {
    std::lock_guard reg(regMu_);
    // Waits under autoAdvance are counted in waits_ but never enter waiting_.
    return waits_ >= n && !waiting_.empty();
  });
}

}  // namespace veltrania::testing
