// The helper's state record on top of the toolkit harness: frames start as the window's do
// (the newest snapshot, the continuations, view-state sync), snapshots are published as the
// status poll publishes them, and the operations are fakes each test puts in. The page drawn is
// the toolkit harness's own unless a test draws the real screens (tests/screens/harness.h).
#pragma once

#include "app/app.h"
#include "tests/support/demo.h"
#include "tests/uikit/harness.h"

namespace veltrania::testing {

class appHarness : public uiHarness {
 public:
  explicit appHarness(float scale = 1, int width = 1000, int height = 780, bool keepPixels = false)
      : uiHarness(scale, width, height, keepPixels), a(u) {
    // Signed-in snapshots start an account fetch; unless a test says otherwise it brings an empty
    // account at once.
    a.act.fetchAccount = [] { return accountResult{accountData{}, {}}; };
    draw = [this](timePoint now) {
      u.beginFrame(now);
      a.beginFrame();
      u.beginPage();
      u.endPage(0);
      u.endFrame();
    };
  }

  app a;

  // A snapshot as the status poll publishes it.
  void publish(const helperState& s, bool isDark = false) { a.publish(s, isDark); }
  // Codex installed and the user signed in, as the poll reports it, Codex on the relay with the
  // key `codexKey` (the demo account's bound key unless said otherwise; 0: Codex not set up for
  // the relay, without a key); the frames that follow load the account and settle. False when the
  // fetch never handed back its result.
  bool signIn(std::int64_t codexKey = 1001) {
    helperState s;
    s.CodexInstalled = true;
    s.CodexChecked = true;
    s.SignedIn = true;
    if (codexKey != 0) codexOnRelay(s, codexKey);
    publish(s);
    frame();
    if (!waitQueued()) return false;
    frame();
    settle();
    return true;
  }
  // Waits until a background job has handed back its continuation (it runs in the next frame).
  bool waitQueued(std::size_t n = 1) {
    return waitFor([&] {
      std::lock_guard lock(a.mu);
      return a.queue.size() >= n;
    });
  }
};

}  // namespace veltrania::testing
