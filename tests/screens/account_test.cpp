// The account row: the cards' heights and how they size each other, the key table, the group
// picker and the group change with its outcomes, authorising more keys, and the card buttons.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <set>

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

TEST(Money, TwoDecimals) {
  ui u{canvas()};
  EXPECT_EQ(money(u, 25.5), "$25.50");
  EXPECT_EQ(money(u, 0), "$0.00");
  EXPECT_EQ(money(u, 1234567.891), "$1234567.89");
  EXPECT_EQ(money(u, -3.005), "$-3.00");
  // What no account holds shows as unknown rather than as wrong digits.
  for (double odd : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, 1e15}) EXPECT_EQ(money(u, odd), "$—") << odd;
}

class Account : public ::testing::Test {
 protected:
  // What the background jobs touch is declared before the harness, which waits for them when it
  // goes; the held calls after it, so that they are let go first.
  std::vector<std::pair<std::int64_t, std::string>> moves;
  std::vector<std::string> opened;
  std::vector<bool> logins;
  int fetches = 0;
  accountData served = demoAccount();
  screenHarness h;
  heldCalls<error> setGroup{error::make("closing")};
  void SetUp() override {
    h.a.act.origin = "http://relay.test";
    h.a.act.openUrl = [this](const std::string& url) { opened.push_back(url); };
    h.a.act.startLogin = [this](bool add) {
      logins.push_back(add);
      return error();
    };
    auto held = setGroup.fn();
    h.a.act.setKeyGroup = [this, held](std::int64_t id, std::string_view g) {
      moves.emplace_back(id, std::string(g));
      return held();
    };
    h.a.act.fetchAccount = [this] {
      ++fetches;
      return accountResult{served, {}};
    };
  }
  void signIn() { ASSERT_TRUE(h.signIn()); }
  // The heights the cards come out at for this width.
  float keysHeight(float w) {
    return h.drawing([&] { return keysCard(h.a, 0, 0, w); });
  }
  float tableHeight(float w) {
    return h.drawing([&] { return keyTable(h.a, 0, 0, w); });
  }
  float balanceHeight(float w, float minH) {
    return h.drawing([&] { return balanceCard(h.a, 0, 0, w, minH); });
  }
};

TEST_F(Account, HeightsAndHowTheCardsSizeEachOther) {
  for (float scale : {1.0f, 1.5f}) {
    h.u.scale = scale;
    h.a.acc = demoAccount(3);
    EXPECT_FLOAT_EQ(tableHeight(600 * scale), 198 * scale) << "26 + 3 × 52 + 2 × 8";
    h.a.acc = demoAccount(1);
    EXPECT_FLOAT_EQ(tableHeight(600 * scale), 78 * scale);
    float plain = balanceHeight(250 * scale, 0);
    EXPECT_FLOAT_EQ(balanceHeight(250 * scale, plain + 100), plain + 100) << "stretched to the keys card";
    EXPECT_FLOAT_EQ(balanceHeight(250 * scale, 10), plain);
    // The keys card: margins, header, gap, table, margin.
    h.a.acc = demoAccount(3);
    EXPECT_FLOAT_EQ(keysHeight(648 * scale), (20 + 34 + 12 + 198 + 20) * scale);
  }
  h.u.scale = 1;
  h.a.acc.reset();
  float loading = tableHeight(600);
  EXPECT_GT(loading, 0);
  EXPECT_LT(loading, 30) << "one line of text";
}

TEST_F(Account, WideRowStretchesTheBalanceCardNarrowStacks) {
  signIn();
  ASSERT_NE(h.find("refresh"), nullptr);
  ASSERT_NE(h.find("row:1001"), nullptr);
  const hit* refresh = h.find("refresh");
  const hit* lastRow = h.find("row:1003");
  // Wide: both cards share their bottom; the balance buttons sit 24 above it.
  float keysBottom = lastRow->y + lastRow->h + 20;
  EXPECT_NEAR(refresh->y + refresh->h, keysBottom - 24, 0.01);
  const hit* recharge = h.find("recharge");
  float left = (1000 - 920) / 2.0f;
  EXPECT_FLOAT_EQ(recharge->x, left + 24);
  EXPECT_FLOAT_EQ(recharge->w, (250 - 48 - 8) / 2.0f);
  EXPECT_FLOAT_EQ(h.find("row:1001")->x, left + 250 + 22 + 22);

  h.w = 700;
  h.frame();
  h.frame();
  ASSERT_TRUE(h.u.narrow());
  // Stacked, the keys are below the window: the page is scrolled to its end to draw them.
  h.u.wheel(-100000);
  h.settle();
  float width = 700 - 32;
  EXPECT_FLOAT_EQ(h.find("recharge")->w, (width - 48 - 8) / 2);
  EXPECT_FLOAT_EQ(h.find("row:1001")->x, 16 + 22) << "the keys card spans the row";
  EXPECT_GT(h.find("row:1001")->y, h.find("refresh")->y) << "balance first";
  EXPECT_GT(h.u.contentH, h.h) << "the page is taller than the window and scrolls";
}

TEST_F(Account, TableShowsTheKeys) {
  signIn();
  for (const char* text : {"名称", "令牌", "可用余额", "分组", "Codex 主力", "sk-VtD…yH5z", "$18.75", "不限",
                           "默认分组", "vip  ×1.5", "自动（推荐）", "使用中", "当前余额", "$25.50", "累计消费 $4.50"}) {
    EXPECT_TRUE(h.shows(text)) << text;
  }
  EXPECT_FALSE(h.shows("$99.00")) << "an unlimited key shows 不限 whatever its remain";
  const hit* row = h.find("row:1002");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->hand);
  EXPECT_FLOAT_EQ(h.find("row:1002")->y - h.find("row:1001")->y, 60);
  EXPECT_TRUE(h.find("group:1002")->hand);

  // Hovering the group button lights its row.
  h.moveTo("group:1002");
  h.settle();
  EXPECT_FLOAT_EQ(h.u.anim("row:1002#h").v, 1);
  EXPECT_FLOAT_EQ(h.u.anim("row:1001#h").v, 0);

  served.Keys.clear();
  h.clickOn("refresh");
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_TRUE(h.shows("还没有授权令牌，点击“添加令牌”在浏览器中选择。"));
}

TEST_F(Account, WithoutAnAccountTheCardsSayWhatTheyCan) {
  h.a.act.fetchAccount = [] { return accountResult{std::nullopt, error::make("连接中转站失败：超时")}; };
  signIn();
  EXPECT_TRUE(h.shows("$—"));
  EXPECT_TRUE(h.shows("连接中转站失败：超时"));
  EXPECT_FALSE(h.shows("累计消费 $0.00"));
}

TEST_F(Account, GroupPickerOptions) {
  signIn();
  h.clickOn("group:1002");
  h.frame();
  ASSERT_TRUE(h.u.pick.open);
  EXPECT_EQ(h.u.pick.title, "「VIP 高速」的分组");
  const auto& o = h.u.pick.options;
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].value, 1);
  EXPECT_EQ(o[0].title, "自动（推荐）");
  EXPECT_EQ(o[0].sub, "自动选择最快的分组");
  EXPECT_EQ(o[1].title, "Beta");
  EXPECT_EQ(o[1].sub, "") << "a description that only repeats the name is left out";
  EXPECT_EQ(o[2].name, "vip");
  EXPECT_EQ(o[2].title, "vip  ×1.5");
  EXPECT_EQ(h.u.pick.selected, 3);

  // A key in a group the relay does not list: that group first, as −1.
  h.settle();
  h.clickOn("pick:close");
  h.frame();
  h.frame();
  h.clickOn("group:1001");
  h.frame();
  ASSERT_EQ(h.u.pick.options.size(), 4u);
  EXPECT_EQ(h.u.pick.options[0].value, -1);
  EXPECT_EQ(h.u.pick.options[0].name, "");
  EXPECT_EQ(h.u.pick.options[0].title, "默认分组");
  EXPECT_EQ(h.u.pick.selected, -1);

  // Picking the group the key has sends nothing.
  h.settle();
  h.clickOn("pick:0");
  h.frame();
  EXPECT_FALSE(h.u.pick.open);
  h.a.waitForJobs();
  EXPECT_TRUE(moves.empty());

  // The relay's "default" group is where a key without a group is: one row for both, no two
  // rows titled alike, and picking it for such a key sends nothing.
  served.Groups.push_back({"default", "默认分组", "", std::nullopt});
  h.clickOn("refresh");
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.settle();
  h.clickOn("group:1001");
  h.frame();
  ASSERT_EQ(h.u.pick.options.size(), 4u);
  std::set<std::string> titles;
  for (const pickOption& opt : h.u.pick.options) titles.insert(opt.title);
  EXPECT_EQ(titles.size(), 4u);
  EXPECT_EQ(h.u.pick.options[3].title, "默认分组");
  EXPECT_EQ(h.u.pick.options[3].sub, "") << "its description only repeats the title";
  EXPECT_EQ(h.u.pick.selected, 4);
  h.settle();
  h.clickOn("pick:3");
  h.frame();
  h.a.waitForJobs();
  EXPECT_TRUE(moves.empty());
}

TEST_F(Account, GroupChangesAndTheirOutcomes) {
  signIn();
  int before = fetches;
  // The bound key moves: its row is busy, then the change waits for an apply.
  h.clickOn("group:1001");
  h.frame();
  h.settle();
  h.clickOn("pick:3");  // vip (after the −1 option for the default group)
  h.frame();
  ASSERT_TRUE(setGroup.waitCalls(1));
  h.frame();
  EXPECT_TRUE(h.shows("正在切换…"));
  EXPECT_EQ(h.find("group:1001"), nullptr) << "no second change of the same key";
  // Meanwhile another key moves too.
  h.clickOn("group:1003");
  h.frame();
  h.settle();
  h.clickOn("pick:1");  // Beta
  h.frame();
  ASSERT_TRUE(setGroup.waitCalls(2));
  EXPECT_EQ(moves, (std::vector<std::pair<std::int64_t, std::string>>{{1001, "vip"}, {1003, "Beta"}}));
  setGroup.answer(1, error::make("分组不存在"));
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(h.u.toastMsg, "分组不存在");
  EXPECT_EQ(h.a.acc->Keys[2].Group, "auto") << "a failed change leaves the key where it was";
  EXPECT_FALSE(h.a.groupDirty);
  EXPECT_TRUE(h.a.busyGroup.count(1001));

  setGroup.answer(0, {});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(h.u.toastMsg, "分组已切换，点击「应用更改」后 Codex 才会使用新分组");
  EXPECT_TRUE(h.a.groupDirty);
  EXPECT_EQ(h.a.acc->Keys[0].Group, "vip");
  EXPECT_TRUE(h.a.busyGroup.empty());
  h.a.waitForJobs();
  EXPECT_EQ(fetches, before + 1) << "the account is read again";
  h.frame();
  h.frame();
  EXPECT_TRUE(h.shows("应用更改"));

  // An unbound key's change says so plainly and leaves the pending apply as it was.
  h.a.groupDirty = false;
  h.clickOn("group:1002");
  h.frame();
  h.settle();
  h.clickOn("pick:1");  // Beta
  h.frame();
  ASSERT_TRUE(setGroup.waitCalls(3));
  setGroup.answer(2, {});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(h.u.toastMsg, "分组已切换");
  EXPECT_FALSE(h.a.groupDirty);
}

TEST_F(Account, AGroupChangeByKeyboardAlone) {
  signIn();
  std::vector<std::string> order;
  while (order.size() < 40 && h.u.focus != "group:1003") {
    h.u.keyDown(key::tab, false, false);
    h.frame();
    order.push_back(h.u.focus);
  }
  ASSERT_EQ(h.u.focus, "group:1003");
  // The page's order is its drawing order: the balance card's buttons before the keys card's.
  auto at = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_LT(at("logout"), at("refresh"));
  EXPECT_LT(at("refresh"), at("add-keys"));
  EXPECT_LT(at("group:1001"), at("group:1002"));

  h.u.keyDown(key::enter, false, false);
  h.frame();
  h.settle();
  ASSERT_TRUE(h.u.pick.open);
  EXPECT_EQ(h.u.focus, "pick:0") << "the key's group, auto, is the first option";
  h.u.keyDown(key::down, false, false);
  h.frame();
  h.u.keyDown(key::enter, false, false);
  h.frame();
  ASSERT_TRUE(setGroup.waitCalls(1));
  EXPECT_EQ(moves, (std::vector<std::pair<std::int64_t, std::string>>{{1003, "Beta"}}));
  h.frame();
  EXPECT_EQ(h.u.focus, "group:1003") << "kept while the change runs";
  setGroup.answer(0, {});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.a.waitForJobs();
  h.settle();
  EXPECT_EQ(h.u.focus, "group:1003");
  EXPECT_EQ(h.u.toastMsg, "分组已切换");
}

TEST_F(Account, AddingKeysAndTheCardButtons) {
  signIn();
  h.clickOn("add-keys");
  h.frame();
  h.a.waitForJobs();
  EXPECT_EQ(logins, (std::vector<bool>{true}));
  float before = keysHeight(648);

  helperState s = h.a.st;
  s.Login = {loginPhase::waiting, "ADDK-2345", "http://relay.test/device?code=ADDK-2345", "", true};
  h.publish(s);
  h.frame();
  h.frame();
  EXPECT_TRUE(h.shows("在浏览器里勾选要添加的令牌并确认，授权码 ADDK-2345"));
  EXPECT_EQ(h.find("add-keys"), nullptr) << "disabled while the flow waits";
  EXPECT_GT(keysHeight(648), before + 12 + 24);
  h.clickOn("add-reopen");
  h.frame();
  EXPECT_EQ(opened.back(), "http://relay.test/device?code=ADDK-2345");

  s.Login = {loginPhase::error, "", "", "用户拒绝了授权", true};
  h.publish(s);
  h.frame();
  EXPECT_TRUE(h.shows("用户拒绝了授权"));
  EXPECT_NE(h.find("add-keys"), nullptr);
  EXPECT_EQ(h.a.panel, panelKind::apply) << "an add flow does not touch the action panel";

  h.clickOn("manage");
  h.frame();
  EXPECT_EQ(opened.back(), "http://relay.test/console/keys");
  h.clickOn("recharge");
  h.frame();
  EXPECT_EQ(opened.back(), "http://relay.test/console/wallet");
}

// A relay that hangs on one fetch does not hold the user: "刷新" and F5 start a newer fetch, whose
// answer is the one shown.
TEST_F(Account, RefreshAndF5SupersedeASlowLoad) {
  signIn();
  heldCalls<accountResult> held{{std::nullopt, error::make("closing")}};
  h.a.act.fetchAccount = held.fn();
  h.clickOn("refresh");
  h.frame();
  EXPECT_TRUE(h.a.accLoading);
  ASSERT_TRUE(held.waitCalls(1));
  h.u.keyDown(key::reload, false, false);
  h.frame();
  ASSERT_TRUE(held.waitCalls(2)) << "F5 while a fetch runs starts a newer one";
  h.clickOn("refresh");
  h.frame();
  ASSERT_TRUE(held.waitCalls(3));
  accountData newer = served;
  newer.Me.Balance = 99.5;
  held.answer(2, {newer, {}});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_TRUE(h.shows("$99.50"));
  served.Me.Balance = 1;
  held.answer(0, {served, {}});
  held.answer(1, {served, {}});
  ASSERT_TRUE(h.waitQueued(2));
  h.frame();
  h.frame();
  EXPECT_TRUE(h.shows("$99.50")) << "the slow older answers are dropped";
}

// A failed first load: the keys card says why and offers "重试"; applying the stored key needs
// only the session, so the apply button stays usable.
TEST_F(Account, AFailedLoadShowsWhyRetriesAndLeavesApplyingPossible) {
  heldCalls<accountResult> held{{std::nullopt, error::make("closing")}};
  h.a.act.fetchAccount = held.fn();
  int applies = 0;
  h.a.act.applyCodex = [&](const std::string&) {
    ++applies;
    return applyOutcome{"gpt-5", false, {}};
  };
  helperState s = machine(true, true);
  h.publish(s);
  h.frame();
  ASSERT_TRUE(held.waitCalls(1));
  held.answer(0, {std::nullopt, error::make("连接中转站失败：无法连接到服务器")});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.settle();
  EXPECT_TRUE(h.shows("连接中转站失败：无法连接到服务器"));
  EXPECT_FALSE(h.shows("正在读取…"));
  EXPECT_TRUE(h.shows("没有读到令牌列表，应用时使用登录时的令牌"));
  ASSERT_NE(h.find("apply"), nullptr) << "applying is not blocked by the failed load";
  h.clickOn("apply");
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  EXPECT_EQ(applies, 1);
  // The apply reads the account again; the relay is still down.
  ASSERT_TRUE(held.waitCalls(2));
  held.answer(1, {std::nullopt, error::make("连接中转站失败：无法连接到服务器")});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.settle();

  h.clickOn("account-retry");
  h.frame();
  ASSERT_TRUE(held.waitCalls(3)) << "重试 does not wait out the automatic hold";
  h.frame();
  EXPECT_TRUE(h.shows("正在读取…"));
  held.answer(2, {served, {}});
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.settle();
  EXPECT_FALSE(h.shows("连接中转站失败：无法连接到服务器"));
  EXPECT_EQ(h.find("account-retry"), nullptr);
  EXPECT_TRUE(h.shows("Codex 主力"));
}

}  // namespace
}  // namespace veltrania
