// View state following the snapshot: the panel choice, loading the account (with its hold after a
// failure and the numbering of overlapping fetches), the add-keys announcement, and what a
// sign-out clears. The fetches are fakes the test answers in the order it chooses.
#include <gtest/gtest.h>

#include "tests/app/harness.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::appHarness;
using testing::heldCalls;

accountResult account(const std::string& display, std::vector<std::int64_t> keys = {}) {
  accountData a;
  a.Me.Display = display;
  for (std::int64_t id : keys) a.Keys.push_back({id, "key " + std::to_string(id)});
  return {a, {}};
}
accountResult failure(const std::string& text) { return {std::nullopt, error::make(text)}; }

helperState signedIn(bool installed = true) {
  helperState s;
  s.CodexInstalled = installed;
  s.SignedIn = true;
  return s;
}

class Sync : public ::testing::Test {
 protected:
  appHarness h;
  heldCalls<accountResult> fetch{failure("closing")};
  void SetUp() override { h.a.act.fetchAccount = fetch.fn(); }
  // Answers fetch i and runs the frame that takes its result.
  void deliver(int i, accountResult r) {
    fetch.answer(i, std::move(r));
    ASSERT_TRUE(h.waitQueued());
    h.frame();
  }
};

TEST_F(Sync, PanelFollowsTheSnapshotAndReplaysItsEntranceOnEverySwitch) {
  struct {
    bool installed, signedIn;
    panelKind panel;
  } cases[] = {{false, false, panelKind::install},
               {true, false, panelKind::signIn},
               {true, true, panelKind::apply},
               {false, true, panelKind::install},
               {true, false, panelKind::signIn}};
  h.frame();
  EXPECT_EQ(h.a.panel, panelKind::install) << "before the first snapshot the install panel shows";
  EXPECT_EQ(h.a.panelSince, h.t) << "the first frame plays the panel's entrance";
  for (const auto& k : cases) {
    helperState s;
    s.CodexInstalled = k.installed;
    s.SignedIn = k.signedIn;
    panelKind before = h.a.panel;
    timePoint since = h.a.panelSince;
    h.publish(s);
    h.frame();
    EXPECT_EQ(h.a.panel, k.panel) << k.installed << k.signedIn;
    if (k.panel != before) {
      EXPECT_EQ(h.a.panelSince, h.u.now);
    } else {
      EXPECT_EQ(h.a.panelSince, since);
    }
    h.frame();
    EXPECT_NE(h.a.panelSince, h.u.now) << "a panel that stays does not restart its entrance";
  }
}

TEST_F(Sync, FirstSnapshotSignedInSwitchesToApplyAndStartsTheFetchInThatFrame) {
  h.frame();
  EXPECT_EQ(fetch.calls(), 0);
  h.publish(signedIn());
  h.frame();
  EXPECT_EQ(h.a.panel, panelKind::apply);
  EXPECT_TRUE(h.a.accLoading);
  ASSERT_TRUE(fetch.waitCalls(1));
  h.frame();
  EXPECT_EQ(fetch.calls(), 1) << "one fetch while it runs";
  deliver(0, account("张伟"));
  ASSERT_TRUE(h.a.acc);
  EXPECT_EQ(h.a.acc->Me.Display, "张伟");
  EXPECT_FALSE(h.a.accLoading);
  h.run(20s, 1s);
  EXPECT_EQ(fetch.calls(), 1) << "a loaded account is not fetched again by itself";
}

TEST_F(Sync, SignedInWithoutCodexShowsInstallYetFetchesTheAccount) {
  h.publish(signedIn(false));
  h.frame();
  EXPECT_EQ(h.a.panel, panelKind::install);
  EXPECT_TRUE(fetch.waitCalls(1));
}

// Without an account the failure stays in the account area (no toast that fades before it is
// read); over a loaded account a toast says why the figures did not change.
TEST_F(Sync, FailedFetchIsKeptUntilOneSucceedsAndHoldsTheNextForFifteenSeconds) {
  h.publish(signedIn());
  h.frame();
  ASSERT_TRUE(fetch.waitCalls(1));
  deliver(0, failure("连接中转站失败：超时"));
  EXPECT_EQ(h.u.toastMsg, "");
  EXPECT_EQ(h.a.accErr, "连接中转站失败：超时");
  EXPECT_FALSE(h.a.acc);
  timePoint failedAt = h.u.now;
  h.run(14s, 500ms);
  h.frame(999ms);
  ASSERT_LT(h.u.now, failedAt + 15s);
  EXPECT_EQ(fetch.calls(), 1) << "nothing within 15 s";
  h.frame(1ms);
  ASSERT_EQ(h.u.now, failedAt + 15s);
  ASSERT_TRUE(fetch.waitCalls(2));
  EXPECT_EQ(fetch.calls(), 2) << "one fetch at 15 s";

  // A reload of a loaded account that fails keeps the old data.
  deliver(1, account("demo"));
  EXPECT_EQ(h.a.accErr, "");
  h.a.loadAccount();
  ASSERT_TRUE(fetch.waitCalls(3));
  deliver(2, failure("中转站返回异常"));
  ASSERT_TRUE(h.a.acc);
  EXPECT_EQ(h.a.acc->Me.Display, "demo");
  EXPECT_EQ(h.u.toastMsg, "中转站返回异常");
}

TEST_F(Sync, TheNewestFetchSupersedesThoseStillRunning) {
  h.publish(signedIn());
  h.frame();
  ASSERT_TRUE(fetch.waitCalls(1));
  // An add-keys flow completes while the first fetch is still out: a second fetch starts.
  helperState added = signedIn();
  added.Login = {loginPhase::done, "ABCD-EFGH", "", "", true};
  h.publish(added);
  h.frame();
  ASSERT_TRUE(fetch.waitCalls(2));
  deliver(1, account("new", {1, 2}));
  ASSERT_TRUE(h.a.acc);
  EXPECT_EQ(h.a.acc->Keys.size(), 2u);
  EXPECT_FALSE(h.a.accLoading) << "the newest fetch has delivered";
  deliver(0, account("old", {1}));
  EXPECT_EQ(h.a.acc->Me.Display, "new") << "the older fetch's data is dropped";
  EXPECT_FALSE(h.a.accLoading);

  // "刷新" while a slow fetch runs: the older one's answer, even arriving first, is dropped.
  h.a.reload();
  ASSERT_TRUE(fetch.waitCalls(3));
  h.a.reload();
  ASSERT_TRUE(fetch.waitCalls(4)) << "a reload is not held back by a fetch that is still out";
  deliver(2, failure("超时"));
  EXPECT_EQ(h.a.acc->Me.Display, "new");
  EXPECT_EQ(h.a.accErr, "");
  EXPECT_TRUE(h.a.accLoading) << "the newest has not delivered yet";
  deliver(3, account("fourth"));
  EXPECT_EQ(h.a.acc->Me.Display, "fourth");
  EXPECT_FALSE(h.a.accLoading);
}

TEST_F(Sync, AddKeysCompletionIsAnnouncedOncePerUserCode) {
  h.publish(signedIn());
  h.frame();
  ASSERT_TRUE(fetch.waitCalls(1));
  deliver(0, account("demo"));
  helperState s = signedIn();
  s.Login = {loginPhase::done, "AAAA-1111", "", "", true};
  h.publish(s);
  h.frame();
  EXPECT_EQ(h.u.toastMsg, "已添加令牌");
  EXPECT_EQ(h.a.lastAddDone, "AAAA-1111");
  ASSERT_TRUE(fetch.waitCalls(2));
  h.u.toastMsg.clear();
  h.publish(s);
  h.run(1s, 100ms);
  EXPECT_EQ(h.u.toastMsg, "");
  EXPECT_EQ(fetch.calls(), 2);

  // A sign-in flow that completes is not an add, and a new add flow is announced again.
  s.Login = {loginPhase::done, "BBBB-2222", "", "", false};
  h.publish(s);
  h.frame();
  EXPECT_EQ(h.u.toastMsg, "");
  s.Login = {loginPhase::done, "CCCC-3333", "", "", true};
  h.publish(s);
  h.frame();
  EXPECT_EQ(h.u.toastMsg, "已添加令牌");
  EXPECT_TRUE(fetch.waitCalls(3));
}

TEST_F(Sync, SignOutClearsAccountPendingKeyAndGroupChangeInTheSameFrame) {
  h.publish(signedIn());
  h.frame();
  ASSERT_TRUE(fetch.waitCalls(1));
  deliver(0, account("demo", {7}));
  h.a.pendingKey = 7;
  h.a.groupDirty = true;
  // A reload is out when the user signs out.
  h.a.loadAccount();
  ASSERT_TRUE(fetch.waitCalls(2));
  helperState out;
  out.CodexInstalled = true;
  h.publish(out);
  h.frame();
  EXPECT_FALSE(h.a.acc);
  EXPECT_EQ(h.a.pendingKey, 0);
  EXPECT_FALSE(h.a.groupDirty);
  EXPECT_EQ(h.a.panel, panelKind::signIn);
  EXPECT_FALSE(h.a.accLoading);

  // Signed in again (another user): the new session's fetch starts, and what the old session's
  // fetch brings is dropped even when it arrives after the new sign-in.
  h.publish(signedIn());
  h.frame();
  ASSERT_TRUE(fetch.waitCalls(3));
  deliver(1, account("previous user"));
  EXPECT_FALSE(h.a.acc);
  deliver(2, account("current user"));
  ASSERT_TRUE(h.a.acc);
  EXPECT_EQ(h.a.acc->Me.Display, "current user");
}

}  // namespace
}  // namespace veltrania
