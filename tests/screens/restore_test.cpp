// Getting Codex's own configuration back from the window: the restore list in the apply panel, the
// question while Codex runs, and the sign-out that can restore the original. Cancelling any of
// them does nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "screens/screens.h"
#include "tests/screens/harness.h"
#include "tests/support/demo.h"

namespace veltrania {
namespace {

using testing::demoAccount;
using testing::screenHarness;

class Restore : public ::testing::Test {
 protected:
  std::mutex mu;
  std::vector<std::string> restored;  // "id reopen"
  std::atomic<int> logouts = 0, fetches = 0;
  std::atomic<bool> running = false;
  restoreOutcome outcome{true, false, {}};
  std::vector<restoreChoice> choices = {{"original", "使用中转站之前的配置", "OpenAI（默认） · o3"},
                                        {"20261217-140305", "今天 14:03", "Veltrania 中转站 · gpt-5.2"}};
  screenHarness h;

  void SetUp() override {
    h.a.act.restoreChoices = [this] { return choices; };
    h.a.act.restoreCodex = [this](const std::string& id, bool reopen) {
      std::lock_guard lock(mu);
      restored.push_back(id + (reopen ? " reopen" : ""));
      restoreOutcome out = outcome;
      if (out.restored && !out.err) out.reopened = reopen;
      return out;
    };
    h.a.act.codexRunning = [this] { return running.load(); };
    h.a.act.logout = [this] { ++logouts; };
    h.a.act.fetchAccount = [this] {
      ++fetches;
      return accountResult{demoAccount(), {}};
    };
    ASSERT_TRUE(h.signIn());
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu);
    return restored;
  }
  // Restores the list's second row and lets the restore hand back its answer.
  void restoreSecondRow() {
    clickAndWait("restore");
    clickAndWait("pick:1");
    h.a.waitForJobs();
    h.frame();
  }
  // Clicks and lets the background task hand back its answer.
  void clickAndWait(const std::string& id) {
    h.clickOn(id);
    h.frame();
    ASSERT_TRUE(h.waitQueued());
    h.frame();
    h.settle();
  }
};

TEST_F(Restore, TheListShowsEachChoiceAndPickingOneRestoresIt) {
  ASSERT_NE(h.find("restore"), nullptr);
  EXPECT_TRUE(h.shows("还原 Codex 配置"));
  clickAndWait("restore");
  ASSERT_TRUE(h.u.pick.open);
  EXPECT_EQ(h.u.pick.title, "还原 Codex 配置");
  for (const char* text : {"使用中转站之前的配置", "OpenAI（默认） · o3", "今天 14:03", "Veltrania 中转站 · gpt-5.2"}) {
    EXPECT_TRUE(h.shows(text)) << text;
  }
  int before = fetches;
  clickAndWait("pick:1");
  h.a.waitForJobs();
  h.frame();
  EXPECT_EQ(calls(), std::vector<std::string>{"20261217-140305"});
  EXPECT_EQ(h.u.toastMsg, "Codex 配置已还原");
  EXPECT_GT(fetches, before) << "the key in use is read again";

  // Nothing to restore yet: said, and no sheet.
  choices.clear();
  clickAndWait("restore");
  EXPECT_FALSE(h.u.pick.open);
  EXPECT_EQ(h.u.toastMsg, "没有可还原的配置：助手还没有改过 Codex 的配置");
}

TEST_F(Restore, ARunningCodexIsClosedOnlyAfterTheUserSaysSo) {
  running = true;
  clickAndWait("restore");
  clickAndWait("pick:0");
  ASSERT_TRUE(h.u.pick.open);
  EXPECT_EQ(h.u.pick.title, "Codex 正在运行");
  EXPECT_TRUE(h.shows("关闭并还原"));
  h.u.keyDown(key::escape, false, false);
  h.frame();
  h.settle();
  EXPECT_FALSE(h.u.pick.open);
  h.a.waitForJobs();
  EXPECT_TRUE(calls().empty()) << "nothing written on cancel";

  // By keyboard: the list, the row, the question's default answer.
  clickAndWait("restore");
  h.u.keyDown(key::enter, false, false);  // the first row has the focus
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.settle();
  ASSERT_EQ(h.u.pick.title, "Codex 正在运行");
  h.u.keyDown(key::enter, false, false);
  h.frame();
  h.a.waitForJobs();
  h.frame();
  EXPECT_EQ(calls(), std::vector<std::string>{"original reopen"});
  EXPECT_EQ(h.u.toastMsg, "Codex 配置已还原，Codex 已重新打开");
}

TEST_F(Restore, AFailedRestoreSaysWhyAndAnApplyWaitsForARestore) {
  outcome = {false, false, error::make("无法读取 auth.json.bak-20261217-140305，它可能正被其他程序占用")};
  restoreSecondRow();
  EXPECT_EQ(h.u.toastMsg, "Codex 配置没有还原：无法读取 auth.json.bak-20261217-140305，它可能正被其他程序占用");

  // Restored, but Codex did not come back: said as such, not as a failure.
  outcome = {true, false, error::make("Codex 配置已还原，但无法打开 Codex，请手动打开 Codex")};
  restoreSecondRow();
  EXPECT_EQ(h.u.toastMsg, "Codex 配置已还原，但无法打开 Codex，请手动打开 Codex");

  // While a restore runs, the apply button waits, and the other way round.
  h.a.restoring = true;
  h.frame();
  EXPECT_TRUE(h.shows("正在还原…"));
  h.a.apply(false);
  EXPECT_FALSE(h.a.applying);
  h.a.restoring = false;
  h.a.applying = true;
  h.a.openRestore();
  EXPECT_FALSE(h.a.restoring);
  h.a.applying = false;
}

// After a restore Codex's files are what was restored: an apply's failure and a group change
// waiting for an apply were about the files before.
TEST_F(Restore, ARestoreEndsWhatWasSaidOfTheFilesBefore) {
  h.a.applyErr = "这个令牌已被停用或无效，请换一个令牌";
  h.a.groupDirty = true;
  h.frame();
  EXPECT_TRUE(h.shows("应用更改"));
  EXPECT_TRUE(h.shows("这个令牌已被停用或无效，请换一个令牌"));
  restoreSecondRow();
  EXPECT_FALSE(h.shows("这个令牌已被停用或无效，请换一个令牌"));
  EXPECT_FALSE(h.a.groupDirty);
  EXPECT_FALSE(h.shows("应用更改"));
  EXPECT_FALSE(
      h.shows("分组已更改，还没有应用到 Codex。点击后写入 Codex 配置（旧配置自动备份），然后打开 Codex；Codex "
              "正在运行时会先关闭再重新打开，模型列表随之更新。"));
}

TEST_F(Restore, SignOutAsksWhatBecomesOfCodex) {
  // Codex does not use the relay's key: signing out leaves it as it is, and the question says so.
  helperState s = h.a.st;
  s.Codex.relay = false;
  h.publish(s);
  h.frame();
  h.clickOn("logout");
  h.frame();
  h.settle();
  ASSERT_TRUE(h.u.pick.open);
  EXPECT_EQ(h.u.pick.message, "退出登录不会改动 Codex 的配置。也可以同时把 Codex 还原成使用中转站之前的配置。");
  h.u.keyDown(key::escape, false, false);
  h.frame();
  h.settle();
  s.Codex.relay = true;
  h.publish(s);
  h.frame();

  // Escape: nothing happens.
  h.clickOn("logout");
  h.frame();
  h.settle();
  ASSERT_TRUE(h.u.pick.open);
  EXPECT_EQ(h.u.pick.title, "退出登录");
  EXPECT_EQ(h.u.pick.message, "退出后 Codex 仍会使用已写入的令牌。也可以同时把 Codex 还原成使用中转站之前的配置。");
  EXPECT_TRUE(h.shows("只退出登录"));
  EXPECT_TRUE(h.shows("退出并还原 Codex 配置"));
  h.u.keyDown(key::escape, false, false);
  h.frame();
  h.settle();
  h.a.waitForJobs();
  EXPECT_FALSE(h.u.pick.open);
  EXPECT_EQ(logouts, 0);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(h.a.acc);

  // Sign out and restore the original.
  h.clickOn("logout");
  h.frame();
  h.settle();
  clickAndWait("pick:1");
  h.a.waitForJobs();
  h.frame();
  EXPECT_EQ(logouts, 1);
  EXPECT_EQ(calls(), std::vector<std::string>{"original"});
  EXPECT_EQ(h.u.toastMsg, "已退出登录，Codex 配置已还原");
  EXPECT_FALSE(h.a.acc);
}

}  // namespace
}  // namespace veltrania
