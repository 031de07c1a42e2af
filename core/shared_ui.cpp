#include "core/shared_ui.h"

#include <thread>

namespace veltrania {

using namespace std::chrono_literals;

sharedUi::sharedUi(monotonicClock& clock) : pokeCh(clock) {}

sharedUi::~sharedUi() {
  std::unique_lock lock(jobsMu_);
  jobsDone_.wait(lock, [this] { return jobs_ == 0; });
}

const char* const jobFailedMessage = "操作没有完成：程序内部出错，请重试";

duration pollInterval(const helperState& s) {
  bool busy = installBusy(s.Install) || s.Login.Phase == loginPhase::waiting;
  return busy ? duration(1s) : duration(4s);
}

void sharedUi::poll() {
  duration interval = 4s;
  while (!stopping_) {
    // A probe that throws (a file system error of a kind nobody expected) costs this cycle, not
    // the program: the last snapshot stays on screen and the next cycle asks again.
    try {
      helperState s = snapshot();
      bool isDark = readTheme();
      interval = pollInterval(s);
      if (publish(std::move(s), isDark)) invalidate();
    } catch (...) {
    }
    pokeCh.wait(interval);
  }
}

bool sharedUi::publish(helperState s, bool isDark) {
  std::lock_guard lock(mu);
  if (hasData && !edited_ && dark == isDark && shared == s) return false;
  edited_ = false;
  shared = std::move(s);
  dark = isDark;
  hasData = true;
  ++generation;
  return true;
}

void sharedUi::markEdited() {
  std::lock_guard lock(mu);
  edited_ = true;
}

void sharedUi::waitForJobs() {
  std::unique_lock lock(jobsMu_);
  jobsDone_.wait(lock, [this] { return jobs_ == 0; });
}

void sharedUi::stopPoll() {
  stopping_ = true;
  poke();
}

void sharedUi::background(std::function<continuation()> job) {
  {
    std::lock_guard lock(jobsMu_);
    ++jobs_;
  }
  std::thread([this, job = std::move(job)] {
    continuation then;
    try {
      then = job();
    } catch (...) {
      // Whatever went wrong inside, the user learns only that this action did not happen.
      then = [this] { jobFailed(jobFailedMessage); };
    }
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(then));
    }
    poke();
    invalidate();
    std::lock_guard lock(jobsMu_);
    --jobs_;
    jobsDone_.notify_all();
  }).detach();
}

std::vector<continuation> sharedUi::takeShared(helperState& st, bool& isDark) {
  std::lock_guard lock(mu);
  std::vector<continuation> taken;
  taken.swap(queue);
  if (hasData && generation != copied_) {
    st = shared;
    copied_ = generation;
  }
  isDark = dark;
  return taken;
}

}  // namespace veltrania
