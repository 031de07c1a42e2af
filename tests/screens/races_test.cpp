// Tasks that overlap: an apply with a group change or a key pick made while it runs, sign-in starts
// clicked twice, and what an ended session must not leave behind for the next one.
#include <gtest/gtest.h>

#include "screens/screens.h"
#include "tests/screens/harness.h"
#include "tests/support/demo.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::demoAccount;
using testing::heldCalls;
using testing::machine;
using testing::screenHarness;

class Races : public ::testing::Test {
 protected:
  // What the background jobs touch is declared before the harness, which waits for them when it
  // goes; the held calls after it, so that they are let go first.
  std::vector<std::int64_t> switchedTo;
  accountData served = demoAccount();
  std::optional<error> fetchFails;
  int fetches = 0;
  screenHarness h;
  heldCalls<applyOutcome> applyCalls{{"", false, error::make("closing")}};
  heldCalls<applyOutcome> switchCalls{{"", false, error::make("closing")}};
  heldCalls<error> setGroup{error::make("closing")};
  heldCalls<error> start{error::make("closing")};

  void SetUp() override {
    h.a.act.applyCodex = applyCalls.fn();
    h.a.act.switchKey = [this, sw = switchCalls.fn()](std::int64_t id, const std::string&) {
      switchedTo.push_back(id);
      return sw();
    };
    h.a.act.setKeyGroup = [held = setGroup.fn()](std::int64_t, std::string_view) { return held(); };
    h.a.act.startLogin = [held = start.fn()](bool) { return held(); };
    h.a.act.logout = [] {};
    h.a.act.fetchAccount = [this] {
      ++fetches;
      if (fetchFails) return accountResult{std::nullopt, *fetchFails};
      return accountResult{served, {}};
    };
  }
  void show(const helperState& s) {
    h.publish(s);
    h.frame();
    h.a.waitForJobs();
    h.settle();
  }
  // Signed in, Codex holding the bound key.
  void signIn() {
    helperState s = machine(true, true);
    testing::codexOnRelay(s, 1001);
    show(s);
    ASSERT_TRUE(h.a.acc);
  }
  // Answers one held call and runs the frame that takes its continuation.
  template <class T>
  void answer(heldCalls<T>& calls, int i, T result) {
    calls.answer(i, std::move(result));
    ASSERT_TRUE(h.waitQueued());
    h.frame();
  }
  void pick(const std::string& opener, int row) {
    h.clickOn(opener);
    h.frame();
    ASSERT_TRUE(h.u.pick.open);
    h.settle();
    h.clickOn("pick:" + std::to_string(row));
    h.frame();
  }
};

TEST_F(Races, WhatChangesWhileAnApplyRunsIsStillToBeApplied) {
  signIn();
  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(applyCalls.waitCalls(1));

  // The bound key moves to "auto" (row 1, after the unknown group "" of row 0); that finishes first.
  pick("group:1001", 1);
  answer(setGroup, 0, error{});
  ASSERT_TRUE(h.a.groupDirty);
  // Another key is chosen for Codex.
  pick("key-select", 1);
  ASSERT_EQ(h.a.pendingKey, 1002);

  answer(applyCalls, 0, applyOutcome{"gpt-5", false, {}});
  EXPECT_TRUE(h.a.groupDirty) << "the apply read the old group's models";
  EXPECT_EQ(h.a.pendingKey, 1002) << "the newer choice stays";
  h.a.waitForJobs();
  h.settle();
  EXPECT_TRUE(h.shows("换用此令牌"));

  // An apply that covers both clears both.
  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(switchCalls.waitCalls(1));
  answer(switchCalls, 0, applyOutcome{"gpt-5", false, {}});
  EXPECT_FALSE(h.a.groupDirty);
  EXPECT_EQ(h.a.pendingKey, 0);
}

TEST_F(Races, AChosenKeyThatLeftTheAccountIsNoSwitch) {
  signIn();
  pick("key-select", 1);
  ASSERT_EQ(h.a.pendingKey, 1002);
  ASSERT_TRUE(switching(h.a));
  served.Keys.erase(served.Keys.begin() + 1);  // removed on the website
  h.clickOn("refresh");
  h.frame();
  h.a.waitForJobs();
  h.settle();
  EXPECT_EQ(h.a.pendingKey, 0);
  EXPECT_FALSE(switching(h.a));
  EXPECT_TRUE(h.shows("重新应用") || h.shows("应用到 Codex"));
  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(applyCalls.waitCalls(1));
  EXPECT_TRUE(switchedTo.empty());
}

TEST_F(Races, ADoubleClickStartsOneFlow) {
  show(machine(true, false));
  h.clickOn("login");
  h.frame();
  ASSERT_TRUE(start.waitCalls(1));
  h.frame();
  EXPECT_EQ(h.find("login"), nullptr) << "disabled until the relay answers";
  answer(start, 0, error{});
  EXPECT_NE(h.find("login"), nullptr);

  signIn();
  h.clickOn("add-keys");
  h.frame();
  ASSERT_TRUE(start.waitCalls(2));
  h.frame();
  EXPECT_EQ(h.find("add-keys"), nullptr);
  answer(start, 1, error::make("连接中转站失败：超时"));
  EXPECT_EQ(start.calls(), 2);
  EXPECT_EQ(h.a.addErr, "连接中转站失败：超时");
  EXPECT_NE(h.find("add-keys"), nullptr);
}

TEST_F(Races, AnEndedSessionLeavesNothingForTheNextOne) {
  signIn();
  // Everything fails the way a revoked token makes it fail.
  h.clickOn("apply");
  h.frame();
  answer(applyCalls, 0, applyOutcome{"", false, error::make("登录已失效，请重新登录")});
  h.clickOn("add-keys");
  h.frame();
  answer(start, 0, error::make("登录已失效，请重新登录"));
  fetchFails = error::make("登录已失效，请重新登录");
  h.clickOn("refresh");
  h.frame();
  h.a.waitForJobs();
  h.frame();
  ASSERT_FALSE(h.a.applyErr.empty());
  ASSERT_FALSE(h.a.addErr.empty());

  show(machine(true, false));
  fetchFails.reset();
  int before = fetches;
  h.publish(machine(true, true));  // signed in again at once, well within the failed fetch's hold
  h.frame();
  h.a.waitForJobs();
  h.settle();
  EXPECT_EQ(fetches, before + 1) << "the new session's account is fetched at once";
  EXPECT_TRUE(h.a.acc);
  EXPECT_FALSE(h.shows("登录已失效，请重新登录"));
}

TEST_F(Races, ASignOutThatDidNotTakeShowsTheAccountAgain) {
  signIn();
  h.clickOn("logout");
  h.frame();
  h.clickOn("pick:0");  // "只退出登录"
  h.frame();
  h.a.waitForJobs();
  h.frame();
  ASSERT_FALSE(h.a.acc);
  int before = fetches;
  // "刷新" before the poll has spoken: there is no session to fetch with.
  ASSERT_NE(h.find("refresh"), nullptr);
  h.clickOn("refresh");
  h.frame();
  EXPECT_EQ(fetches, before);
  EXPECT_EQ(h.u.toastMsg, "已退出登录");

  // The session file could not be removed: the poll still says signed in.
  show(machine(true, true));
  EXPECT_EQ(fetches, before + 1);
  EXPECT_TRUE(h.a.acc);
}

}  // namespace
}  // namespace veltrania
