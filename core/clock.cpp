/*
 * Puts the process's steady clock behind monotonicClock and builds sleeping and the one-token wake
 * slot on its waitUntil, so a test clock drives both.
 */
#include "core/clock.h"

namespace veltrania {

namespace {

class steadyClock final : public monotonicClock {
 public:
  timePoint now() override { return std::chrono::steady_clock::now(); }
  void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, timePoint deadline,
                 const std::function<bool()>& ready) override {
    cv.wait_until(lock, deadline, ready);
  }
};

}  // namespace

monotonicClock& systemClock() {
  static steadyClock clock;
  return clock;
}

void sleepFor(monotonicClock& clock, duration d) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  // The predicate is never true, so the wait ends only at the deadline.
  clock.waitUntil(cv, lock, clock.now() + d, [] { return false; });
}

void wakeSlot::poke() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so a waiter cannot miss it between its check and its wait.
    full_ = true;
  }
  cv_.notify_all();
}

bool wakeSlot::wait(duration d) {
  std::unique_lock lock(mu_);
  clock_.waitUntil(cv_, lock, clock_.now() + d, [this] { return full_; });
  // A token that lands just before the deadline still counts, and is taken either way.
  bool woken = full_;
  full_ = false;
  return woken;
}

}  // namespace veltrania
