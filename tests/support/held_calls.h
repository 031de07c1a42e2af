// A fake operation whose calls each wait until the test answers them, in any order: for tests of
// what overlaps (a fetch that finishes late, an apply while the group changes).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "tests/support/wait.h"

namespace veltrania::testing {

// Calls left unanswered when it goes, or made after that, get `closing`, so no background job
// hangs. The calls share its state, which lives as long as the last of them.
template <class Result>
class heldCalls {
 public:
  explicit heldCalls(Result closing = {}) : s_(std::make_shared<state>()) { s_->closing = std::move(closing); }
  ~heldCalls() {
    std::lock_guard lock(s_->mu);
    s_->done = true;
    s_->cv.notify_all();
  }
  // A callable for any operation returning Result; its arguments are not looked at.
  auto fn() {
    return [s = s_](auto&&...) { return s->take(); };
  }
  int calls() {
    std::lock_guard lock(s_->mu);
    return s_->calls;
  }
  bool waitCalls(int n) {
    return waitFor([&] { return calls() >= n; });
  }
  // Answers call i (counted from 0).
  void answer(int i, Result r) {
    std::lock_guard lock(s_->mu);
    s_->answers[i] = std::move(r);
    s_->cv.notify_all();
  }

 private:
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    bool done = false;
    Result closing;
    std::map<int, Result> answers;
    Result take() {
      std::unique_lock lock(mu);
      int i = calls++;
      cv.wait(lock, [&] { return done || answers.count(i) > 0; });
      return answers.count(i) ? answers[i] : closing;
    }
  };
  std::shared_ptr<state> s_;
};

}  // namespace veltrania::testing
