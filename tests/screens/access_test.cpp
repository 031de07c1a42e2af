// What a screen reader is given of the real page: the elements each frame tells of, made into the
// tree the window hands out, with the events a change raises. The COM side is tried end to end
// under Wine (tests/winhost/access_test_win.cpp); here the tree itself, natively and under Wine.
#include <gtest/gtest.h>

#include "screens/screens.h"
#include "tests/screens/harness.h"
#include "tests/support/demo.h"
#include "winhost/access.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::demoAccount;
using testing::machine;
using testing::screenHarness;

class ScreenReaderTree : public ::testing::Test {
 protected:
  int installs = 0;
  accountData served = demoAccount();
  screenHarness h{1, 1000, 780};
  accessFollower follower;

  void SetUp() override {
    h.a.act.startInstall = [this] { ++installs; };
    h.a.act.fetchAccount = [this] { return accountResult{served, {}}; };
  }
  void show(const helperState& s) {
    h.publish(s);
    h.frame();
    h.settle();
  }
  // The events of the frames drawn since the last call.
  std::vector<accessEvent> follow() { return follower.follow(h.u); }
  const accessTree& tree() { return *follower.tree(); }
  const accessNode* named(accessRole role, std::string_view name) {
    for (const accessNode& n : tree().nodes) {
      if (n.item.role == role && n.item.name == name) return &n;
    }
    return nullptr;
  }
  const accessNode* keyed(std::string_view key) { return tree().byKey(key); }
  std::string dump() {
    std::string s;
    for (const accessNode& n : tree().nodes) {
      s += std::to_string(n.id) + " ^" + std::to_string(n.parent) + " " + n.item.key + " = " + n.item.name + "\n";
    }
    return s;
  }
  static bool has(const std::vector<accessEvent>& events, accessEventKind kind, long id) {
    return std::find(events.begin(), events.end(), accessEvent{kind, id}) != events.end();
  }
};

TEST_F(ScreenReaderTree, EachPanelIsToldInReadingOrderWithItsRolesAndStates) {
  show(machine(false, false));
  follow();
  // Reading order: title, subtitle, the steps with their states, the panel's title, its text, the
  // button.
  std::vector<std::string> keys;
  for (const accessNode& n : tree().nodes) keys.push_back(n.item.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "subtitle", "steps", "step:1", "step:2", "step:3", "body:1",
                                            "body:2", "install"}))
      << dump();
  const accessNode* steps = named(accessRole::list, "步骤");
  ASSERT_TRUE(steps);
  EXPECT_EQ(steps->children.size(), 3u);
  for (const char* name : {"安装 Codex，未安装", "登录中转站，未登录", "应用到 Codex，未应用"}) {
    const accessNode* n = named(accessRole::listItem, name);
    ASSERT_TRUE(n) << name << "\n" << dump();
    EXPECT_EQ(n->parent, steps->id);
  }
  EXPECT_EQ(keyed("body:1")->item.role, accessRole::heading);
  const accessNode* install = named(accessRole::button, "开始安装");
  ASSERT_TRUE(install) << dump();
  EXPECT_TRUE(install->item.action);
  EXPECT_FALSE(install->item.disabled);
  // Where it rests: its hit rectangle.
  const hit* r = nullptr;
  for (const hit& e : h.u.prevHits) {
    if (e.id == "install") r = &e;
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(install->item.x, r->x);
  EXPECT_EQ(install->item.y, r->y);
  EXPECT_EQ(install->item.w, r->w);
  EXPECT_EQ(install->item.h, r->h);
  EXPECT_EQ(tree().at(r->x + r->w / 2, r->y + r->h / 2), install->id);
  long installId = install->id;  // the tree goes with the next follow

  // Downloading: the button unavailable, the bar's percentage, the line under it.
  helperState busy = machine(false, false, installPhase::downloading);
  busy.Install.Downloaded = 20 << 20;
  busy.Install.Total = 50 << 20;
  busy.Install.Mirror = 1;
  show(busy);
  follow();
  const accessNode* waiting = named(accessRole::button, "安装中…");
  ASSERT_TRUE(waiting) << dump();
  EXPECT_TRUE(waiting->item.disabled);
  EXPECT_FALSE(waiting->item.action);
  EXPECT_EQ(waiting->id, installId) << "the same button, renamed";
  const accessNode* bar = keyed("progress");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->item.role, accessRole::progress);
  EXPECT_EQ(bar->item.value, "40%");
  EXPECT_TRUE(named(accessRole::text, "线路 1 · 20 MB / 50 MB · 0.0 MB/s")) << dump();

  // Waiting for the browser: the code is an element named by the code, whose action copies it.
  helperState code = machine(true, false);
  code.Login.Phase = loginPhase::waiting;
  code.Login.UserCode = "WXYZ-2345";
  show(code);
  follow();
  const accessNode* shown = keyed("copy-code");
  ASSERT_TRUE(shown) << dump();
  EXPECT_EQ(shown->item.name, "WXYZ-2345");
  EXPECT_EQ(shown->item.role, accessRole::text);
  EXPECT_TRUE(shown->item.action);
  EXPECT_TRUE(named(accessRole::button, "重新获取授权码"));

  // Signed in: the chip, the balance, every key with what its row shows, its group button inside.
  ASSERT_TRUE(h.signIn());
  follow();
  EXPECT_TRUE(named(accessRole::text, "演示用户")) << dump();
  EXPECT_TRUE(named(accessRole::button, "退出"));
  EXPECT_TRUE(named(accessRole::text, "当前余额 $25.50")) << dump();
  EXPECT_TRUE(named(accessRole::text, "累计消费 $4.50"));
  const accessNode* keyList = named(accessRole::list, "已授权的 API 令牌");
  ASSERT_TRUE(keyList) << dump();
  ASSERT_EQ(keyList->children.size(), 3u);
  const accessNode* bound = tree().find(keyList->children[0]);
  EXPECT_EQ(bound->item.name, "Codex 主力，sk-VtD…yH5z，可用余额 $18.75，分组 默认分组，使用中");
  EXPECT_EQ(tree().find(keyList->children[1])->item.name, "VIP 高速，sk-VtD…zX7a，可用余额 不限，分组 vip  ×1.5");
  ASSERT_EQ(bound->children.size(), 1u);
  const accessNode* group = tree().find(bound->children[0]);
  EXPECT_EQ(group->item.key, "group:1001");
  EXPECT_EQ(group->item.name, "默认分组");
  EXPECT_TRUE(group->item.action);
}

TEST_F(ScreenReaderTree, TheDefaultActionIsTheClickAndMovesTheFocus) {
  show(machine(false, false));
  EXPECT_TRUE(h.u.press("install"));
  EXPECT_FALSE(h.u.press("install")) << "one click waits for its frame at a time";
  EXPECT_EQ(h.u.focus, "install");
  h.frame();
  EXPECT_EQ(installs, 1);
  // An element that takes no focus (a text) is clicked, and the focus stays.
  EXPECT_TRUE(h.u.press("nowhere"));
  h.frame();
  EXPECT_EQ(h.u.focus, "install");
}

TEST_F(ScreenReaderTree, AnUnchangedFrameBuildsNothingAndAChangeSaysWhatChanged) {
  show(machine(false, false));
  follow();
  std::shared_ptr<const accessTree> before = follower.tree();
  std::uint64_t version = h.u.accessVersion;
  h.run(500ms, 33ms);  // the halo moves; nothing a screen reader reads does
  EXPECT_EQ(h.u.accessVersion, version);
  EXPECT_TRUE(follow().empty());
  EXPECT_EQ(follower.tree(), before) << "the same tree, not a copy";

  long stepOne = keyed("step:1")->id;
  long install = keyed("install")->id;
  // Installed: step 1 renamed under the same id, the panel's texts and button replaced.
  show(machine(true, false));
  std::vector<accessEvent> events = follow();
  EXPECT_EQ(keyed("step:1")->id, stepOne);
  EXPECT_TRUE(has(events, accessEventKind::nameChange, stepOne)) << dump();
  EXPECT_TRUE(has(events, accessEventKind::reorder, 0));
  EXPECT_FALSE(keyed("install"));
  EXPECT_TRUE(keyed("login"));
  EXPECT_NE(keyed("login")->id, install);

  // A toast is read out as it appears, and again when another replaces it, even with the same
  // words (the code copied twice).
  for (const char* said : {"授权码已复制", "链接已复制", "链接已复制"}) {
    h.u.toast(said);
    h.frame();
    events = follow();
    const accessNode* toast = named(accessRole::alert, said);
    ASSERT_TRUE(toast) << said << "\n" << dump();
    EXPECT_TRUE(toast->item.live);
    EXPECT_TRUE(has(events, accessEventKind::liveChange, toast->id)) << said;
    EXPECT_TRUE(has(events, accessEventKind::alert, toast->id)) << said;
  }

  // An error is read out as it appears.
  helperState failed = machine(true, false);
  failed.Login.Phase = loginPhase::error;
  failed.Login.Error = "授权已过期，请重新操作";
  show(failed);
  events = follow();
  const accessNode* error = named(accessRole::text, "授权已过期，请重新操作");
  ASSERT_TRUE(error) << dump();
  EXPECT_TRUE(error->item.live);
  EXPECT_TRUE(has(events, accessEventKind::liveChange, error->id));
  EXPECT_TRUE(has(events, accessEventKind::alert, error->id));
  // A sheet over it and gone again: the error, still the same, is not read out again.
  long errorId = error->id;
  h.u.ask("退出登录", "要同时还原 Codex 配置吗？", {{0, "", "只退出登录", ""}}, 0, [](const pickOption&) {});
  h.run(300ms, 16ms);
  follow();
  h.u.keyDown(key::escape, false, false);
  h.run(300ms, 16ms);
  events = follow();
  ASSERT_TRUE(tree().find(errorId));
  EXPECT_FALSE(has(events, accessEventKind::liveChange, errorId));
  EXPECT_FALSE(has(events, accessEventKind::alert, errorId));
  // Gone and back with the same words (a retry that failed alike): read out again.
  show(machine(true, false));
  follow();
  show(failed);
  events = follow();
  error = named(accessRole::text, "授权已过期，请重新操作");
  ASSERT_TRUE(error);
  EXPECT_TRUE(has(events, accessEventKind::alert, error->id));

  // Tab: the focus event names the element it reached.
  h.u.keyDown(key::tab, false, false);
  h.frame();
  events = follow();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (accessEvent{accessEventKind::focus, keyed("login")->id}));
  EXPECT_EQ(follower.focusId(), keyed("login")->id);
}

TEST_F(ScreenReaderTree, KeysOutOfViewAreListedAndTheirGroupButtonsPress) {
  served = demoAccount(60);
  // A relay's name with a NUL and a tab: read as spaces, as the window draws one-line texts.
  served.Keys[1].Name = std::string("前\0后\t尾", 11);
  h.h = 600;
  ASSERT_TRUE(h.signIn());
  follow();
  EXPECT_TRUE(keyed("title")) << dump();
  EXPECT_FALSE(keyed("title")->item.offscreen);
  EXPECT_EQ(keyed("row:1002")->item.name.rfind("前 后 尾，sk-", 0), 0u) << keyed("row:1002")->item.name;
  const accessNode* keyList = named(accessRole::list, "已授权的 API 令牌");
  ASSERT_TRUE(keyList);
  ASSERT_EQ(keyList->children.size(), 60u);
  const accessNode* last = tree().find(keyList->children.back());
  EXPECT_EQ(last->item.name.rfind("令牌 60，", 0), 0u) << last->item.name;
  EXPECT_TRUE(last->item.offscreen);
  ASSERT_EQ(last->children.size(), 1u);
  const accessNode* group = tree().find(last->children[0]);
  EXPECT_TRUE(group->item.offscreen);
  EXPECT_TRUE(group->item.action);
  EXPECT_FALSE(tree().find(keyList->children.front())->item.offscreen);
  // Every row wholly below the window is out of view, drawn (within a shadow's reach) or not.
  for (long id : keyList->children) {
    const accessItem& row = tree().find(id)->item;
    if (row.y >= h.h) {
      EXPECT_TRUE(row.offscreen) << row.name;
    }
  }
  // Nothing out of view is found under the pointer.
  EXPECT_NE(tree().at(group->item.x + 1, group->item.y + 1), group->id);

  // Scrolled to the end: what went above the window is out of view too.
  h.u.scrollTo = 1e6f;
  h.settle();
  follow();
  EXPECT_TRUE(keyed("title")->item.offscreen);
  EXPECT_TRUE(keyed("step:1")->item.offscreen);
  keyList = named(accessRole::list, "已授权的 API 令牌");
  last = tree().find(keyList->children.back());
  group = tree().find(last->children[0]);
  EXPECT_FALSE(group->item.offscreen);
  h.u.scrollTo = 0;
  h.settle();
  follow();
  keyList = named(accessRole::list, "已授权的 API 令牌");
  group = tree().find(tree().find(keyList->children.back())->children[0]);

  // Pressed, it opens the group picker, which is then all there is to read.
  ASSERT_TRUE(h.u.press(group->item.key));
  h.run(300ms, 16ms);
  ASSERT_TRUE(h.u.pick.open);
  follow();
  const accessNode* sheet = tree().nodes.empty() ? nullptr : &tree().nodes.front();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->item.role, accessRole::dialog);
  EXPECT_EQ(sheet->item.name, "「令牌 60」的分组");
  EXPECT_FALSE(named(accessRole::list, "步骤")) << "the page under the sheet is not read";
  EXPECT_TRUE(named(accessRole::button, "关闭"));
  const accessNode* rows = named(accessRole::list, "「令牌 60」的分组");
  ASSERT_TRUE(rows) << dump();
  ASSERT_EQ(rows->children.size(), 3u);
  const accessNode* vip = tree().find(rows->children[2]);
  EXPECT_EQ(vip->item.name, "vip  ×1.5，VIP 高速通道");
  EXPECT_TRUE(vip->item.selected) << "令牌 60 is in vip";
  EXPECT_FALSE(tree().find(rows->children[0])->item.selected);
  EXPECT_EQ(follower.focusId(), vip->id) << "the focus went to the current row";
}

TEST_F(ScreenReaderTree, AnElementOfASheetGoneIsNeverAnotherSheetsAndRowsAreFoundWhereTheyShow) {
  served = demoAccount(20);
  ASSERT_TRUE(h.signIn());
  pickKey(h.a);
  h.run(300ms, 16ms);
  // Scrolled by the wheel: the close button and the scrim are found where the pointer finds them,
  // not the rows scrolled under the sheet's title or below the list.
  h.u.my = 300;  // over the sheet
  h.u.wheel(-30);
  h.run(300ms, 16ms);
  ASSERT_GT(h.u.pickScroll, 0);
  follow();
  const accessNode* close = named(accessRole::button, "关闭");
  ASSERT_TRUE(close) << dump();
  EXPECT_EQ(tree().at(close->item.x + close->item.w / 2, close->item.y + close->item.h / 2), close->id) << dump();
  const accessNode* sheet = &tree().nodes.front();
  EXPECT_EQ(tree().at(sheet->item.x + 40, sheet->item.y + sheet->item.h + 4), 0) << "the scrim";
  const accessNode* row = nullptr;
  for (const accessNode& n : tree().nodes) {
    if (n.item.clicks() == "pick:1") row = &n;
  }
  ASSERT_TRUE(row);
  long held = row->id;

  // Another sheet, with its own "pick:1": the row held from the first is gone, not its successor.
  h.u.keyDown(key::escape, false, false);
  h.run(300ms, 16ms);
  h.u.ask("退出登录", "要同时还原 Codex 配置吗？", {{0, "", "只退出登录", ""}, {1, "", "退出并还原 Codex 配置", ""}}, 0,
          [](const pickOption&) {});
  h.run(300ms, 16ms);
  std::vector<accessEvent> events = follow();
  EXPECT_FALSE(tree().find(held));
  const accessNode* restore = named(accessRole::button, "退出并还原 Codex 配置");
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->item.clicks(), "pick:1");
  EXPECT_NE(restore->id, held);
  EXPECT_EQ(follower.focusId(), named(accessRole::button, "只退出登录")->id) << "the focus is found by its hit id";
}

TEST_F(ScreenReaderTree, AQuestionsChoicesReadLeftToRight) {
  show(machine(true, false));
  h.u.ask("退出登录", "要同时还原 Codex 配置吗？", {{0, "", "只退出登录", ""}, {1, "", "退出并还原 Codex 配置", ""}}, 0,
          [](const pickOption&) {});
  h.run(300ms, 16ms);
  follow();
  std::vector<std::string> names;
  for (const accessNode& n : tree().nodes) names.push_back(n.item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"退出登录", "关闭", "要同时还原 Codex 配置吗？", "只退出登录",
                                             "退出并还原 Codex 配置"}))
      << dump();
  EXPECT_EQ(follower.focusId(), named(accessRole::button, "只退出登录")->id);
  // Closed with nothing focused before it: the focus is back on the window, not on a choice gone.
  h.u.keyDown(key::escape, false, false);
  h.frame();
  h.frame();
  std::vector<accessEvent> events = follow();
  EXPECT_FALSE(h.u.pick.open);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (accessEvent{accessEventKind::focus, 0}));
}

TEST(AccessTree, IdsStayWithTheirKeysAndAKeyToldTwiceIsTwoElements) {
  accessIds ids;
  slotList<accessItem> items;
  auto add = [&](const char* key, std::size_t parent, float x, float y, float w, float h) {
    accessItem& e = items.add();
    e = accessItem{};
    e.key = key;
    e.name = key;
    e.parent = parent;
    e.x = x, e.y = y, e.w = w, e.h = h;
  };
  add("list", 0, 0, 0, 100, 100);
  add("row", 1, 0, 0, 100, 50);
  add("row", 1, 0, 50, 100, 50);
  add("toast", 0, 0, 40, 100, 20);
  accessTree t = buildAccessTree(items, ids);
  ASSERT_EQ(t.nodes.size(), 4u);
  EXPECT_NE(t.nodes[1].id, t.nodes[2].id);
  EXPECT_EQ(t.childrenOf(t.nodes[0].id), (std::vector<long>{t.nodes[1].id, t.nodes[2].id}));
  EXPECT_EQ(t.top, (std::vector<long>{t.nodes[0].id, t.nodes[3].id}));
  EXPECT_EQ(t.sibling(t.nodes[1].id, 1), t.nodes[2].id);
  EXPECT_EQ(t.sibling(t.nodes[2].id, 1), 0);
  EXPECT_EQ(t.sibling(t.nodes[2].id, -1), t.nodes[1].id);
  // The deepest element under a point, the last drawn where they overlap.
  EXPECT_EQ(t.at(10, 10), t.nodes[1].id);
  EXPECT_EQ(t.at(10, 45), t.nodes[3].id) << "the toast is drawn over the row";
  EXPECT_EQ(t.at(10, 70), t.nodes[2].id);
  EXPECT_EQ(t.at(200, 10), 0);
  EXPECT_EQ(t.at(10, 45, t.nodes[0].id), t.nodes[1].id) << "within the list, the row";
  EXPECT_EQ(t.at(10, 45, t.nodes[1].id), 0) << "the row has nothing inside";
  EXPECT_EQ(t.at(10, 45, t.nodes[3].id), 0);
  // Rebuilt in another order, each key keeps its id.
  items.clear();
  add("toast", 0, 0, 40, 100, 20);
  add("list", 0, 0, 0, 100, 100);
  accessTree again = buildAccessTree(items, ids);
  EXPECT_EQ(again.byKey("toast")->id, t.nodes[3].id);
  EXPECT_EQ(again.byKey("list")->id, t.nodes[0].id);
  EXPECT_TRUE(again.childrenOf(t.nodes[1].id).empty());
}

}  // namespace
}  // namespace veltrania
