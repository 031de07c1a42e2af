// The keyboard on the real page: keys typed faster than frames, keys the relay lists twice, a key
// list longer than the window, and where the focus goes when what it was on is replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/record.h"
#include "screens/screens.h"
#include "tests/screens/harness.h"
#include "tests/support/demo.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::buttonRow;
using testing::screenHarness;
using testing::uiHarness;

accountData accountWith(std::vector<std::int64_t> ids) {
  accountData a;
  a.Me = {"demo", "演示用户", 25.5, 4.5};
  for (std::int64_t id : ids) {
    a.Keys.push_back({id, "令牌 " + std::to_string(id), "sk-…" + std::to_string(id), "auto", 1, false, 5, 0, false});
  }
  a.Groups = {{"auto", "自动", "", std::nullopt}, {"Beta", "Beta", "", std::nullopt}};
  return a;
}

// Two key presses (or a click and a key) that arrive before the next frame is painted: on
// Windows a WM_PAINT is only made once the queue is empty, so keys typed while a frame is slow,
// or sent in one batch, all land before the frame. Each press must still do what it says.
TEST(KeysBeforeAFrame, EachActivationIsKeptAndEscapeNeverPicks) {
  struct {
    const char* what;
    std::vector<key> keys;
    std::vector<std::int64_t> picked;  // what onPick must have been given
  } cases[] = {
      {"Escape then Enter: the sheet closes, nothing is chosen (Enter then lands on the opener)",
       {key::escape, key::enter}, {}},
      {"Enter then Escape: the focused row is chosen", {key::enter, key::escape}, {1}},
  };
  for (const auto& k : cases) {
    uiHarness h;
    buttonRow row;
    row["a"];
    row.install(h);
    h.frame();
    std::vector<std::int64_t> picked;
    h.u.keyDown(key::tab, false, false);
    h.frame();
    h.u.openPicker("选一个", {{0, "", "零", ""}, {1, "", "一", ""}, {2, "", "二", ""}}, 1,
                   [&](const pickOption& o) { picked.push_back(o.value); });
    h.run(300ms, 50ms);
    ASSERT_EQ(h.u.focus, "pick:1");
    for (key press : k.keys) h.u.keyDown(press, false, false);
    h.frame();
    h.frame();
    EXPECT_FALSE(h.u.pick.open) << k.what;
    EXPECT_EQ(picked, k.picked) << k.what;
  }

  // On the page: Enter on "a", Tab, Enter on "b", all before one frame; and a mouse click on
  // "a", Tab and Enter on "b" in the same frame. Both elements were activated.
  for (bool mouse : {false, true}) {
    uiHarness h;
    buttonRow row;
    row["a"];
    row["b"];
    row.install(h);
    h.frame();
    h.u.keyDown(key::tab, false, false);
    h.frame();
    ASSERT_EQ(h.u.focus, "a");
    if (mouse) {
      h.u.keyDown(key::tab, false, false);
      h.frame();
      h.clickOn("a");  // the press moves the focus to "a"
      h.u.keyDown(key::tab, false, false);
    } else {
      h.u.keyDown(key::enter, false, false);
      h.u.keyDown(key::tab, false, false);
    }
    h.u.keyDown(key::enter, false, false);
    h.frame();
    h.frame();
    EXPECT_EQ(row.clicks["a"], 1) << (mouse ? "mouse click on a, Tab, Enter on b" : "Enter, Tab, Enter");
    EXPECT_EQ(row.clicks["b"], 1) << (mouse ? "mouse click on a, Tab, Enter on b" : "Enter, Tab, Enter");
  }
}

class KeyboardPage : public ::testing::Test {
 protected:
  int logouts = 0;
  accountData served = accountWith({1001, 1002, 1003, 1004});
  screenHarness h;
  void SetUp() override {
    h.a.act.logout = [this] { ++logouts; };
    h.a.act.startLogin = [](bool) { return error(); };
    h.a.act.setKeyGroup = [](std::int64_t, std::string_view) { return error(); };
    h.a.act.fetchAccount = [this] { return accountResult{served, {}}; };
  }
  // Tab until `id` has the focus; the ids visited on the way.
  std::vector<std::string> tabTo(const std::string& id, int most = 40) {
    std::vector<std::string> seen;
    while (int(seen.size()) < most && h.u.focus != id) {
      h.u.keyDown(key::tab, false, false);
      h.frame();
      seen.push_back(h.u.focus);
    }
    return seen;
  }
};

// A relay reply that lists one key twice (same id) gives two group buttons with one id. Tab
// then goes from the first to the second, which is found at the first one's place, so it never
// moves again: the keys card and everything after it cannot be reached with Tab.
TEST_F(KeyboardPage, TabGoesPastKeysListedTwice) {
  served = accountWith({1001, 1002, 1002, 1003});
  ASSERT_TRUE(h.signIn());
  std::vector<std::string> seen = tabTo("group:1003");
  EXPECT_EQ(h.u.focus, "group:1003") << "visited: " << ::testing::PrintToString(seen);
}

// Signed in with the keyboard: the focus was on the sign-in panel's button ("重新获取授权码").
// When the approval arrives the panel is replaced by the apply panel, and the header gains the
// sign-out button, drawn before the panel. Focus must move on to what follows in the panel's
// place, not back up to "退出": the user's next Enter would sign them straight out again.
TEST_F(KeyboardPage, SigningInDoesNotPutTheFocusOnSignOut) {
  helperState waiting;
  waiting.CodexInstalled = true;
  waiting.Login = {loginPhase::waiting, "ABCD-2345", "http://x/device", "", false};
  h.publish(waiting);
  h.frame();
  h.settle();
  tabTo("login");
  ASSERT_EQ(h.u.focus, "login");

  helperState in;
  in.CodexInstalled = true;
  in.SignedIn = true;
  h.publish(in);
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.settle();
  ASSERT_EQ(h.a.panel, panelKind::apply);
  EXPECT_NE(h.u.focus, "logout") << "focus went up to the sign-out button";

  h.u.keyDown(key::enter, false, false);
  h.frame();
  h.a.waitForJobs();
  h.frame();
  EXPECT_EQ(logouts, 0) << "one Enter after signing in signed the user out";
}

// The group picker of key 1003 is open when an account reload (here: an add-keys flow approved
// in the browser meanwhile) drops that key. Closing the picker must put the focus on what now
// follows (the next key's group button), as for any element that goes; it is lost instead, and
// the next Tab starts again at the top of the page.
TEST_F(KeyboardPage, OpenerGoneWhileThePickerIsOpenPassesTheFocusOn) {
  ASSERT_TRUE(h.signIn());
  tabTo("group:1003");
  ASSERT_EQ(h.u.focus, "group:1003");
  h.u.keyDown(key::enter, false, false);
  h.frame();
  h.settle();
  ASSERT_TRUE(h.u.pick.open);

  served = accountWith({1001, 1002, 1004});
  helperState s = h.a.st;
  s.Login = {loginPhase::done, "WXYZ-6789", "", "", true};
  h.publish(s);
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.frame();
  h.settle();
  ASSERT_EQ(h.find("group:1003"), nullptr);
  ASSERT_NE(h.find("group:1004"), nullptr);

  h.u.keyDown(key::escape, false, false);
  h.frame();
  EXPECT_FALSE(h.u.pick.open);
  EXPECT_EQ(h.u.focus, "group:1004");
}

// A long key list draws only the rows in view, yet Tab stops at every key's group button in order
// and scrolls it into view; one scrolled away with the wheel keeps the focus and still opens its
// picker on Enter. The frame record counts every row.
TEST_F(KeyboardPage, TabReachesEveryKeyOfALongListAndScrollsItIn) {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 2000; id < 2060; ++id) ids.push_back(id);
  served = accountWith(ids);
  ASSERT_TRUE(h.signIn());
  auto rowsDrawn = [&] {
    return std::count_if(h.texts().begin(), h.texts().end(),
                         [](const std::string& t) { return t.starts_with("令牌 "); });
  };
  EXPECT_LT(rowsDrawn(), 15) << "only the rows in view are drawn";
  EXPECT_EQ(nlohmann::json::parse(frameRecord(h.a, 1, 0))["lists"]["keys"], 60);

  std::vector<std::string> seen = tabTo("group:2059", 100), groups;
  std::copy_if(seen.begin(), seen.end(), std::back_inserter(groups),
               [](const std::string& id) { return id.starts_with("group:"); });
  ASSERT_EQ(groups.size(), ids.size()) << ::testing::PrintToString(seen);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(groups[i], "group:" + std::to_string(ids[i]));
  h.settle();
  const hit* last = h.find("group:2059");
  ASSERT_NE(last, nullptr) << "scrolled into view and drawn";
  EXPECT_GE(last->y, 0);
  EXPECT_LE(last->y + last->h, h.h);
  EXPECT_TRUE(h.shows("令牌 2059"));

  h.u.wheel(100000);
  h.settle();
  ASSERT_EQ(h.find("group:2059"), nullptr);
  EXPECT_EQ(h.u.focus, "group:2059") << "out of view, the focus stays";
  h.u.keyDown(key::enter, false, false);
  h.frame();
  EXPECT_TRUE(h.u.pick.open);
  EXPECT_EQ(h.u.pick.title, "「令牌 2059」的分组");
}

}  // namespace
}  // namespace veltrania

namespace veltrania {
namespace {

using testing::heldCalls;

// Enter and Tab typed while an apply fails: its error makes the panel taller, so the frame that
// takes the failure is laid out anew. Keys waiting for that frame must act on the page as it is
// shown, not on the layout of the frame before: wherever the failure lands, the same element ends
// up focused, whole in the window.
TEST(KeysAcrossARelaidFrame, ActOnThePageAsItIsShown) {
  struct result {
    std::string focus;
    float scrollTo = 0;
    float bottom = 0;  // of the focused element, settled
  };
  auto failThenEnterAndTab = [](bool sameFrame) {
    screenHarness h(1, 700, 520);
    heldCalls<applyOutcome> applyCalls{applyOutcome{"", false, error::make("closing")}};
    h.a.act.applyCodex = applyCalls.fn();
    h.a.act.fetchAccount = [] { return accountResult{testing::demoAccount(20), {}}; };
    result r;
    if (!h.signIn()) return r;
    for (int i = 0; i < 30 && h.u.focus != "refresh"; ++i) {
      h.u.keyDown(key::tab, false, false);
      h.frame();
    }
    EXPECT_EQ(h.u.focus, "refresh");
    h.settle();
    h.a.apply(false);
    EXPECT_TRUE(applyCalls.waitCalls(1));
    applyCalls.answer(0, applyOutcome{"", false,
                                      error::make("写入 Codex 配置失败：拒绝访问。这一行错误说明很长，要在面板里换行显示，"
                                                  "面板因此变高，下面的账户一行也随之下移，再长一点，再长一点。")});
    EXPECT_TRUE(h.waitQueued());
    if (!sameFrame) h.frame();
    h.u.keyDown(key::enter, false, false);
    h.u.keyDown(key::tab, false, false);
    h.frame();
    h.a.waitForJobs();
    r.focus = h.u.focus;
    r.scrollTo = h.u.scrollTo;
    h.settle();
    if (const hit* f = h.find(r.focus)) r.bottom = f->y + f->h;
    EXPECT_LE(r.bottom, h.h) << (sameFrame ? "same frame" : "a frame before") << ": the focused element shows whole";
    return r;
  };
  result apart = failThenEnterAndTab(false);
  result together = failThenEnterAndTab(true);
  EXPECT_EQ(apart.focus, together.focus);
  EXPECT_FLOAT_EQ(apart.scrollTo, together.scrollTo);
}

}  // namespace
}  // namespace veltrania
