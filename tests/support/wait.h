#pragma once

#include <chrono>
#include <thread>

namespace veltrania::testing {

// Waits for a condition with a deadline instead of sleeping a fixed time.
template <class Cond>
bool waitFor(Cond cond, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace veltrania::testing

#include <condition_variable>
#include <mutex>

namespace veltrania::testing {

// A one-shot gate: threads wait until it is opened. (std::latch hangs with MinGW's runtime under
// Wine, so tests use this instead.)
class gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace veltrania::testing
