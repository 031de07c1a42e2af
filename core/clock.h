// Monotonic time and waiting, injectable so that cadences, caches and time-outs are tested
// without waiting on the wall clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace veltrania {

using timePoint = std::chrono::steady_clock::time_point;
using duration = std::chrono::steady_clock::duration;

class monotonicClock {
 public:
  virtual ~monotonicClock() = default;
  virtual timePoint now() = 0;
  // Blocks with `lock` held around checks until `ready()` holds or this clock reaches
  // `deadline`; whoever makes `ready()` true notifies `cv` while holding the same mutex.
  virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         timePoint deadline, const std::function<bool()>& ready) = 0;
};

// The process's steady clock.
monotonicClock& systemClock();

// Sleeps for `d` on `clock`.
void sleepFor(monotonicClock& clock, duration d);

// A wake-up slot of capacity one. A poke puts a token in it and is dropped when one is already
// there; a wait ends early by taking the token. So any number of pokes while nobody waits end
// exactly one later wait.
class wakeSlot {
 public:
  explicit wakeSlot(monotonicClock& clock) : clock_(clock) {}
  void poke();
  // Waits for `d` or until a token can be taken (and takes it); true when a token ended it.
  bool wait(duration d);

 private:
  monotonicClock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool full_ = false;
};

}  // namespace veltrania
