// The apply panel: group titles, the key selector and the key picker, the button's texts, looks and
// lead-ins for each state, and applying with its outcomes.
#include <gtest/gtest.h>

#include <atomic>

#include "screens/screens.h"
#include "codexconfig/config.h"
#include "tests/screens/harness.h"
#include "tests/support/demo.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::demoAccount;
using testing::heldCalls;
using testing::screenHarness;

TEST(GroupTitle, NamesAutoDefaultAndRatios) {
  screenHarness h;
  h.a.acc = demoAccount();
  h.a.acc->Groups.push_back({"half", "", "", 0.5});
  h.a.acc->Groups.push_back({"two", "", "", 2.0});
  h.a.acc->Groups.push_back({"quarter", "", "", 0.25});
  h.a.acc->Groups.push_back({"tenth", "", "", 0.1});
  h.a.acc->Groups.push_back({"big", "", "", 1e21});
  struct {
    const char* name;
    const char* title;
  } cases[] = {
      {"auto", "自动（推荐）"},      {"", "默认分组"},
      {"half", "half  ×0.5"},        {"two", "two  ×2"},
      {"quarter", "quarter  ×0.25"}, {"tenth", "tenth  ×0.1"},
      {"vip", "vip  ×1.5"},          {"Beta", "Beta"},
      {"unknown", "unknown"},        {"big", "big  ×1000000000000000000000"},
  };
  for (auto& k : cases) EXPECT_EQ(groupTitle(h.a, k.name), k.title) << k.name;
  h.a.acc.reset();
  EXPECT_EQ(groupTitle(h.a, "vip"), "vip") << "no account: no ratio";
  EXPECT_EQ(groupTitle(h.a, "auto"), "自动（推荐）");
}

class Apply : public ::testing::Test {
 protected:
  // What the background jobs touch is declared before the harness, which waits for them when it
  // goes; the held calls after it, so that they are let go first.
  std::vector<std::int64_t> switchedTo;
  std::vector<std::string> moves;  // each apply's consent to moving a legacy profile: its name
  int fetches = 0;
  screenHarness h;
  heldCalls<applyOutcome> applyCalls{{"", false, error::make("closing")}};
  heldCalls<applyOutcome> switchCalls{{"", false, error::make("closing")}};
  void SetUp() override {
    h.a.act.applyCodex = [this, apply = applyCalls.fn()](const std::string& move) {
      moves.push_back(move);
      return apply();
    };
    auto sw = switchCalls.fn();
    h.a.act.switchKey = [this, sw](std::int64_t id, const std::string& move) {
      switchedTo.push_back(id);
      moves.push_back(move);
      return sw();
    };
    h.a.act.fetchAccount = [this] {
      ++fetches;
      return accountResult{demoAccount(), {}};
    };
    ASSERT_TRUE(h.signIn());
  }
  // Codex's files point at the relay, with the key they hold, or not.
  void configured(bool yes) {
    helperState s = h.a.st;
    s.Codex.relay = yes;
    h.publish(s);
    h.frame();
  }
};

TEST_F(Apply, SelectorTellsWhichKeyCodexWillUse) {
  // The key in auth.json is in use only while Codex's files point at the relay.
  configured(false);
  EXPECT_TRUE(h.shows("Codex 主力  ·  默认分组"));
  EXPECT_FALSE(h.shows("Codex 主力  ·  默认分组  （当前使用）"));
  EXPECT_TRUE(h.shows("选择 Codex 使用的令牌"));
  configured(true);
  EXPECT_TRUE(h.shows("Codex 主力  ·  默认分组  （当前使用）"));
  EXPECT_TRUE(h.shows("Codex 已接入 Veltrania"));

  // The session's key gone from the account (deleted on the website) while Codex holds one that
  // is listed: that one is the choice; with neither listed, the first key is, never a dead one.
  h.a.acc->Keys[0].Bound = false;
  h.frame();
  EXPECT_TRUE(h.shows("Codex 主力  ·  默认分组  （当前使用）"));
  helperState s = h.a.st;
  s.CodexKeyID = 4242;
  h.publish(s);
  h.frame();
  EXPECT_EQ(chosenKey(h.a)->ID, 1001);
  EXPECT_TRUE(switching(h.a)) << "the apply binds the key it writes";
  EXPECT_TRUE(h.shows("Codex 现在用的令牌已不在账户里（可能已在网页上删除），请应用上面的令牌。"));
  EXPECT_FALSE(h.shows("Codex 已接入 Veltrania"));
  h.a.acc->Keys.clear();
  h.frame();
  EXPECT_TRUE(h.shows("没有已授权的令牌，请在下方添加"));
  EXPECT_EQ(h.find("key-select"), nullptr) << "no keys: nothing to pick";
  h.a.acc.reset();
  h.a.accLoading = true;  // keep sync from fetching again
  h.frame();
  EXPECT_TRUE(h.shows("正在读取令牌…"));
  EXPECT_EQ(h.find("key-select"), nullptr);
  EXPECT_NE(h.find("apply"), nullptr) << "the stored key can be applied without the account";
}

// "使用中" and "当前使用" name the key in Codex's auth.json, which need not be the session's: a
// switch that never reached Codex, a sign-in with another key, a key someone else wrote.
TEST_F(Apply, TheKeyInUseIsTheOneCodexHolds) {
  helperState s = h.a.st;
  testing::codexOnRelay(s, 1002);  // the session is bound to 1001
  h.publish(s);
  h.frame();
  EXPECT_TRUE(h.shows("VIP 高速  ·  vip  ×1.5  （当前使用）"));
  EXPECT_TRUE(h.shows("Codex 已接入 Veltrania"));
  EXPECT_TRUE(h.shows("重新应用")) << "no new key for Codex: the apply only brings the session in line";
  h.clickOn("key-select");
  h.frame();
  EXPECT_EQ(h.u.pick.selected, 1002);
  EXPECT_EQ(h.u.pick.options[1].sub, "vip  ×1.5 · sk-VtD…zX7a · 当前使用");
  EXPECT_EQ(h.u.pick.options[0].sub, "默认分组 · sk-VtD…yH5z");
  h.u.keyDown(key::escape, false, false);
  h.frame();
  h.settle();
  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(switchCalls.waitCalls(1));
  EXPECT_EQ(switchedTo, (std::vector<std::int64_t>{1002}));
  switchCalls.answer(0, {"gpt-5", false, {}});
  ASSERT_TRUE(h.waitQueued());
  h.frame();

  // A key nobody noted: said plainly; the apply writes the session's key.
  s.CodexKeyID = 0;
  h.publish(s);
  h.frame();
  EXPECT_TRUE(h.shows("Codex 现在用的令牌不是助手写入的，也不是当前登录的令牌；应用后改用上面的令牌。"));
  EXPECT_TRUE(h.shows("Codex 主力  ·  默认分组"));
  EXPECT_FALSE(h.shows("Codex 主力  ·  默认分组  （当前使用）"));
  EXPECT_FALSE(h.shows("Codex 已接入 Veltrania"));
  EXPECT_FALSE(switching(h.a));
}

// Codex open: the apply closes it, so the window asks first; cancelling writes nothing.
TEST_F(Apply, ARunningCodexIsClosedOnlyAfterTheUserSaysSo) {
  std::atomic<bool> running = true;
  h.a.act.codexRunning = [&] { return running.load(); };
  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  ASSERT_TRUE(h.u.pick.open);
  EXPECT_EQ(h.u.pick.title, "Codex 正在运行");
  EXPECT_EQ(h.u.pick.message, "应用会先关闭 Codex 再重新打开，未保存的对话会丢失。");
  h.settle();
  EXPECT_TRUE(h.shows("关闭并应用"));
  EXPECT_TRUE(h.shows("取消"));
  h.u.keyDown(key::escape, false, false);
  h.frame();
  h.settle();
  EXPECT_FALSE(h.u.pick.open);
  EXPECT_EQ(applyCalls.calls(), 0) << "nothing written on cancel";

  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.settle();
  h.clickOn("pick:0");  // 取消
  h.frame();
  h.settle();
  EXPECT_EQ(applyCalls.calls(), 0);

  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.settle();
  EXPECT_EQ(h.u.focus, "pick:1") << "Enter takes the default answer";
  h.u.keyDown(key::enter, false, false);
  h.frame();
  ASSERT_TRUE(applyCalls.waitCalls(1));
  applyCalls.answer(0, {"gpt-5", true, {}});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(h.u.toastMsg, "已应用，默认模型 gpt-5，Codex 已重新打开");

  // Not running: no question.
  running = false;
  h.settle();
  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_FALSE(h.u.pick.open);
  ASSERT_TRUE(applyCalls.waitCalls(2));
}

TEST_F(Apply, PickerListsEveryKeyAndPickingTheBoundOneCancelsTheSwitch) {
  h.clickOn("key-select");
  h.frame();
  ASSERT_TRUE(h.u.pick.open);
  EXPECT_EQ(h.u.pick.title, "Codex 使用哪个令牌");
  ASSERT_EQ(h.u.pick.options.size(), 3u);
  EXPECT_EQ(h.u.pick.selected, 1001);
  EXPECT_EQ(h.u.pick.options[0].sub, "默认分组 · sk-VtD…yH5z · 当前使用");
  EXPECT_EQ(h.u.pick.options[1].sub, "vip  ×1.5 · sk-VtD…zX7a");
  EXPECT_EQ(h.u.pick.options[2].title, "自动分组");
  h.settle();
  h.clickOn("pick:1");
  h.frame();
  EXPECT_EQ(h.a.pendingKey, 1002);
  EXPECT_TRUE(switching(h.a));
  h.frame();
  EXPECT_TRUE(h.shows("换用此令牌"));
  EXPECT_TRUE(h.shows("VIP 高速  ·  vip  ×1.5"));

  h.clickOn("key-select");
  h.frame();
  EXPECT_EQ(h.u.pick.selected, 1002) << "the picked key is the current one in the list";
  h.settle();
  h.clickOn("pick:0");
  h.frame();
  EXPECT_EQ(h.a.pendingKey, 0);
  h.frame();
  EXPECT_TRUE(h.shows("应用到 Codex"));
}

TEST_F(Apply, ButtonTextLookAndLeadInFollowTheState) {
  const std::string rest =
      "写入 Codex 配置（旧配置自动备份），然后打开 Codex；Codex 正在运行时会先关闭再重新打开，模型列表随之更新。";
  struct {
    const char* what;
    bool configured;
    std::int64_t pending;
    bool dirty, applying;
    const char* text;
    bool gradient;
    const char* lead;
  } cases[] = {
      {"fresh", false, 0, false, false, "应用到 Codex", false, "点击后"},
      {"configured", true, 0, false, false, "重新应用", false, "点击后"},
      {"group changed", true, 0, true, false, "应用更改", true, "分组已更改，还没有应用到 Codex。点击后"},
      {"switching", true, 1003, true, false, "换用此令牌", true, "点击后 Codex 改用这个令牌，"},
      {"bound key picked", true, 1001, false, false, "重新应用", false, "点击后"},
      {"applying", true, 1003, false, true, "正在应用…", true, "点击后 Codex 改用这个令牌，"},
  };
  for (auto& k : cases) {
    configured(k.configured);
    h.a.pendingKey = k.pending;
    h.a.groupDirty = k.dirty;
    h.a.applying = k.applying;
    h.frame();
    EXPECT_TRUE(h.shows(k.text)) << k.what;
    EXPECT_TRUE(h.shows(k.lead + rest)) << k.what;
    EXPECT_EQ(h.find("apply") == nullptr, k.applying) << k.what;
    EXPECT_EQ(switching(h.a) || h.a.groupDirty, k.gradient) << k.what;
  }
  h.a.applying = false;
}

TEST_F(Apply, OneApplyPerDoubleClickAndItsOutcomes) {
  h.clickOn("apply");
  h.frame();
  h.a.apply(false);  // a second click before the button has turned
  h.frame();
  ASSERT_TRUE(applyCalls.waitCalls(1));
  EXPECT_TRUE(h.shows("正在应用…"));
  applyCalls.answer(0, {"gpt-5.2", false, {}});
  ASSERT_TRUE(h.waitQueued());
  int before = fetches;
  h.frame();
  EXPECT_EQ(applyCalls.calls(), 1);
  EXPECT_EQ(h.u.toastMsg, "已应用，默认模型 gpt-5.2，Codex 已打开");
  EXPECT_FALSE(h.a.applying);
  h.a.waitForJobs();
  EXPECT_EQ(fetches, before + 1) << "the account is read again";

  // A failed switch keeps the pending key and the group change, and shows why.
  h.frame();
  h.a.pendingKey = 1003;
  h.a.groupDirty = true;
  h.frame();
  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(switchCalls.waitCalls(1));
  EXPECT_EQ(switchedTo, (std::vector<std::int64_t>{1003}));
  switchCalls.answer(0, {"", false, error::make("该分组没有可用的模型")});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.frame();
  EXPECT_EQ(h.a.applyErr, "该分组没有可用的模型");
  EXPECT_TRUE(h.shows("该分组没有可用的模型"));
  EXPECT_EQ(h.a.pendingKey, 1003);
  EXPECT_TRUE(h.a.groupDirty);
  EXPECT_NE(h.find("apply"), nullptr) << "enabled again at once";

  // The next attempt clears the message; success clears the switch and the change.
  h.clickOn("apply");
  h.frame();
  EXPECT_EQ(h.a.applyErr, "");
  ASSERT_TRUE(switchCalls.waitCalls(2));
  switchCalls.answer(1, {"o3", true, {}});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(h.u.toastMsg, "已换用令牌，默认模型 o3，Codex 已重新打开");
  EXPECT_EQ(h.a.pendingKey, 0);
  EXPECT_FALSE(h.a.groupDirty);
}

// The question is about the click: while it is being asked nothing opens that it would replace,
// and an answer that comes after the session ended applies nothing, in that session or the next.
TEST_F(Apply, TheQuestionBelongsToTheClickThatAskedIt) {
  heldCalls<bool> running{false};
  h.a.act.codexRunning = running.fn();
  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(running.waitCalls(1));
  h.frame();
  EXPECT_EQ(h.find("key-select"), nullptr) << "no list opens while Codex is asked about";
  EXPECT_EQ(h.find("group:1002"), nullptr);
  // Signed out and in again before the answer: the old click applies nothing.
  helperState s = h.a.st;
  s.SignedIn = false;
  h.publish(s);
  h.frame();
  s.SignedIn = true;
  h.publish(s);
  h.frame();
  running.answer(0, false);
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.a.waitForJobs();
  EXPECT_EQ(applyCalls.calls(), 0);
  h.settle();

  // The question open, then the session ends: it goes, and nothing is applied.
  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(running.waitCalls(2));
  running.answer(1, true);
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  ASSERT_TRUE(h.u.pick.open);
  s.SignedIn = false;
  h.publish(s);
  h.frame();
  EXPECT_FALSE(h.u.pick.open);
  h.u.click = "pick:1";
  h.frame();
  h.a.waitForJobs();
  EXPECT_EQ(applyCalls.calls(), 0);
}

// Whether a text the panel shows is read out as an error (it is coloured as one too).
bool toldAsError(const screenHarness& h, std::string_view text) {
  for (const accessItem& item : h.u.prevAccess) {
    if (item.name == text) return item.live;
  }
  ADD_FAILURE() << "not told: " << text;
  return false;
}

// Current Codex does not start with a legacy profile selector: the panel says so, and the apply
// moves the profile out only once the user agrees.
TEST_F(Apply, ALegacyProfileMovesOnlyWhenTheUserSaysSo) {
  helperState s = h.a.st;
  s.Codex.starts = false;
  s.Codex.legacyProfile = "work";
  s.Codex.stops = {{"config.toml 里的 profile = \"work\" 是旧写法", true, true}};
  h.publish(s);
  h.frame();
  const std::string said =
      "Codex 现在无法启动：config.toml 里的 profile = \"work\" 是旧写法。应用时可以按 Codex "
      "的要求把这个方案移到单独的文件。";
  EXPECT_TRUE(h.shows(said));
  EXPECT_TRUE(toldAsError(h, said));
  EXPECT_TRUE(h.shows("应用到 Codex"));
  EXPECT_TRUE(h.shows("选择 Codex 使用的令牌"));
  EXPECT_EQ(stepList(h.a)[2].state, "未应用");

  h.clickOn("apply");
  h.frame();
  h.settle();
  ASSERT_TRUE(h.u.pick.open);
  EXPECT_EQ(h.u.pick.title, "Codex 的配置需要先改一处");
  EXPECT_NE(h.u.pick.message.find("work.config.toml"), std::string::npos) << h.u.pick.message;
  EXPECT_TRUE(h.shows("移动并应用"));
  h.u.keyDown(key::escape, false, false);
  h.frame();
  h.settle();
  h.a.waitForJobs();
  EXPECT_EQ(applyCalls.calls(), 0) << "nothing written on cancel";

  h.clickOn("apply");
  h.frame();
  h.settle();
  h.clickOn("pick:1");
  h.frame();
  ASSERT_TRUE(applyCalls.waitCalls(1));
  EXPECT_EQ(moves, std::vector<std::string>{"work"});
  applyCalls.answer(0,
                    {"gpt-5", false, {}, {"配置方案「work」已移到 work.config.toml（用 codex --profile work 使用）"}});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.frame();
  EXPECT_TRUE(h.shows("应用时还改了：配置方案「work」已移到 work.config.toml（用 codex --profile work 使用）"));

  // A name Codex would not take: nothing to agree to, and the panel says what to do instead.
  s.Codex.legacyProfile.reset();
  s.Codex.stops = {{unmovableName("工作"), false, true}};
  h.publish(s);
  h.frame();
  h.settle();
  EXPECT_TRUE(h.shows("Codex 现在无法启动：" + unmovableName("工作")));
  h.clickOn("apply");
  h.frame();
  h.settle();
  EXPECT_FALSE(h.u.pick.open);
  ASSERT_TRUE(applyCalls.waitCalls(2));
  EXPECT_EQ(moves.back(), "");
}

// A setting the helper cannot change (a variable of the user's, a policy) is named, and nothing
// says the relay is in use while it stands, not even after an apply.
TEST_F(Apply, WhatKeepsCodexFromTheRelayIsNamedAndNothingSaysApplied) {
  helperState s = h.a.st;
  const std::string stop = "用户环境变量 CODEX_API_KEY 会代替 auth.json 里的令牌，Codex 不会用助手写入的令牌";
  s.Codex.keyFrom = codexKeySource::environment;
  s.Codex.key = "sk-from-the-variable";
  s.CodexKeyID = 0;
  s.Codex.stops = {{stop}};
  h.publish(s);
  h.frame();
  EXPECT_TRUE(h.shows("Codex 不会使用中转站：" + stop));
  EXPECT_FALSE(h.shows("Codex 现在用的令牌不是助手写入的，也不是当前登录的令牌；应用后改用上面的令牌。"))
      << "the variable's key is the stop already named";
  EXPECT_TRUE(h.shows("选择 Codex 使用的令牌"));
  EXPECT_FALSE(h.shows("Codex 主力  ·  默认分组  （当前使用）"));
  EXPECT_TRUE(h.shows("应用到 Codex"));
  EXPECT_EQ(stepList(h.a)[2].state, "未应用");

  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(applyCalls.waitCalls(1));
  applyCalls.answer(0, {"gpt-5", false, {}, {}, {stop}});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(h.u.toastMsg, "配置已写入，但 Codex 还不会使用中转站，原因见上方");
}

// Codex on the user's own settings before the first apply: information about what the apply will
// do, not an error. The same key sent to the relay is one.
TEST_F(Apply, CodexOnItsOwnSettingsIsInformationNotAnError) {
  helperState s = h.a.st;
  s.Codex = {};
  s.Codex.provider = "openai";
  s.Codex.keyFrom = codexKeySource::authFile;
  s.Codex.key = "sk-proj-the-users-own";
  s.CodexKeyID = 0;
  h.publish(s);
  h.frame();
  const std::string info =
      "Codex 现在用的是你自己的设置和令牌。\n应用后改用上面的令牌，原来的配置会先备份，可以随时还原。";
  EXPECT_TRUE(h.shows(info));
  EXPECT_FALSE(toldAsError(h, info));

  // The note says Codex holds 1002, but the key is not the one the account lists as 1002.
  s.Codex.provider = "veltrania";
  s.Codex.relay = true;
  s.CodexKeyID = 1002;
  h.publish(s);
  h.frame();
  const std::string error = "Codex 现在用的令牌不是助手写入的，也不是当前登录的令牌；应用后改用上面的令牌。";
  EXPECT_TRUE(h.shows(error));
  EXPECT_TRUE(toldAsError(h, error));
  EXPECT_FALSE(h.shows("使用中"));
  EXPECT_FALSE(h.shows("Codex 已接入 Veltrania"));
}

// An apply's error is about what was chosen then: choosing another key or moving the key to
// another group ends it.
TEST_F(Apply, AnErrorGoesWithWhatCausedIt) {
  auto failApply = [&](int call) {
    h.clickOn("apply");
    h.frame();
    ASSERT_TRUE(applyCalls.waitCalls(call + 1));
    applyCalls.answer(call, {"", false, error::make("这个令牌已被停用或无效，请换一个令牌")});
    ASSERT_TRUE(h.waitQueued());
    h.frame();
    h.frame();
    ASSERT_TRUE(h.shows("这个令牌已被停用或无效，请换一个令牌"));
  };
  failApply(0);
  h.a.chooseKey(1001);  // the key already chosen: nothing changes
  h.frame();
  EXPECT_TRUE(h.shows("这个令牌已被停用或无效，请换一个令牌"));
  h.a.chooseKey(1002);
  h.frame();
  EXPECT_FALSE(h.shows("这个令牌已被停用或无效，请换一个令牌"));

  h.a.chooseKey(1001);
  h.frame();
  failApply(1);
  h.a.act.setKeyGroup = [](std::int64_t, std::string_view) { return error(); };
  h.a.moveKey(h.a.acc->Keys[0], "vip", true);
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.frame();
  EXPECT_FALSE(h.shows("这个令牌已被停用或无效，请换一个令牌"));
}

// The session's key is not among the account's keys: the stored key may be dead, so a picked key
// is switched to (bound, then written), never the stored one applied.
TEST_F(Apply, WithoutABoundKeyThePickedKeyIsSwitchedTo) {
  h.a.acc->Keys[0].Bound = false;
  h.a.pendingKey = 1003;
  h.frame();
  EXPECT_TRUE(switching(h.a));
  EXPECT_TRUE(h.shows("自动分组  ·  自动（推荐）"));
  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(switchCalls.waitCalls(1));
  EXPECT_EQ(switchedTo, (std::vector<std::int64_t>{1003}));
  EXPECT_EQ(applyCalls.calls(), 0);
  switchCalls.answer(0, {"gpt-5", false, {}});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(h.a.pendingKey, 0);
}

}  // namespace
}  // namespace veltrania
