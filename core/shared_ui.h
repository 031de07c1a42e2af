// The part of the helper's state that other threads touch: the snapshot the status poll publishes,
// the theme reading, and the queue through which background jobs hand their results back to the
// UI thread. The helper's `app` record builds on it with its view state, which belongs to the UI
// thread alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/state.h"

namespace veltrania {

using continuation = std::function<void()>;

class sharedUi {
 public:
  explicit sharedUi(monotonicClock& clock = systemClock());
  // Waits for running background jobs; the program itself never gets here.
  ~sharedUi();
  sharedUi(const sharedUi&) = delete;
  sharedUi& operator=(const sharedUi&) = delete;

  // Asks the window for a frame; callable from any thread. The window host replaces it before
  // the poll starts.
  std::function<void()> invalidate = [] {};

  std::mutex mu;  // guards shared, dark, hasData, generation and queue
  helperState shared;
  bool dark = false;
  bool hasData = false;
  std::uint64_t generation = 0;  // counts published snapshots
  std::vector<continuation> queue;

  wakeSlot pokeCh;

  // What the poll reads: the program puts in the real probes before the poll starts, tests their
  // own.
  std::function<helperState()> snapshot = [] { return helperState{}; };
  std::function<bool()> readTheme = systemDark;

  // The status poll: publishes a snapshot, then waits 1 s while something is in progress and
  // 4 s otherwise, or until poked. Runs for the life of the program (tests end it with stopPoll).
  void poll();
  void stopPoll();

  // Runs `job` on a new thread; the continuation it returns is queued for the UI thread, then the
  // poll is poked and a frame requested. A job that throws instead gets a continuation that hands
  // `jobFailed` a message: one bad reply is one message on screen, not the end of the program.
  void background(std::function<continuation()> job);
  // Runs on the UI thread for a job that threw; the window shows the message as a toast.
  std::function<void(const std::string& message)> jobFailed = [](const std::string&) {};

  void poke() { pokeCh.poke(); }

  // Publishes a snapshot and the theme under `mu`. One equal to the last published (and with no
  // local edit since) is not news: it is dropped and false returned, so nothing is copied or
  // redrawn for it.
  bool publish(helperState s, bool isDark);
  // The frame changed its copy of the snapshot on its own (the install click): the next snapshot
  // replaces that copy even when it equals the last one published.
  void markEdited();
  // Snapshots taken into a frame so far (UI thread).
  std::uint64_t snapshotsTaken() const { return copied_; }

  // Blocks until no background job is running (tests; the program never waits for its jobs).
  void waitForJobs();

  // The frame's start: takes the queued continuations (to run after the lock is released), copies
  // the snapshot into `st` when a new one has been published since the last copy, and the theme
  // into `isDark`. Between snapshots `st` keeps what the frame put into it (the install button
  // marks the download as started until the poll says so itself).
  std::vector<continuation> takeShared(helperState& st, bool& isDark);

 private:
  std::atomic<bool> stopping_ = false;
  std::mutex jobsMu_;
  std::condition_variable jobsDone_;
  int jobs_ = 0;
  std::uint64_t copied_ = 0;  // generation last copied into a frame's `st`
  bool edited_ = false;       // guarded by mu: the frame's copy differs from the last snapshot
};

// What the user sees when a background job threw.
extern const char* const jobFailedMessage;

// The poll's interval for a snapshot: quick while a download, an install or a browser sign-in is
// under way.
duration pollInterval(const helperState& s);

}  // namespace veltrania
