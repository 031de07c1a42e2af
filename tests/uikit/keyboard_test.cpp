// The keyboard: the tab order of what a frame draws, focus kept across frames and passed on when
// its element goes, Enter and Space as clicks, the picker's keys, and when the focus ring shows.
#include <gtest/gtest.h>

#include "tests/uikit/harness.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::buttonRow;
using testing::uiHarness;

class Keyboard : public ::testing::Test {
 protected:
  uiHarness h;
  buttonRow row;
  void SetUp() override {
    row["a"];
    row["b"];
    row["c"];
    row.install(h);
    h.frame();
  }
  void press(key k, bool shift = false) {
    h.u.keyDown(k, shift, false);
    h.frame();
  }
  // The ids focus visits from where it is, one Tab (or Shift+Tab) at a time.
  std::vector<std::string> tabs(int n, bool shift = false) {
    std::vector<std::string> seen;
    for (int i = 0; i < n; ++i) {
      press(key::tab, shift);
      seen.push_back(h.u.focus);
    }
    return seen;
  }
};

TEST_F(Keyboard, TabFollowsDrawingOrderSkipsDisabledAndWraps) {
  // A plain rectangle (a table row) takes no focus, and a disabled button none either.
  h.sections.steps = [&](float x, float y, float) {
    h.u.area("row:1", x, y, 300, 40, false);
    return 40.0f;
  };
  row["b"].opts.disabled = true;
  h.frame();
  EXPECT_EQ(tabs(4), (std::vector<std::string>{"a", "c", "a", "c"}));
  EXPECT_EQ(tabs(3, true), (std::vector<std::string>{"a", "c", "a"}));

  // From nowhere, Shift+Tab starts at the end.
  h.u.focus.clear();
  EXPECT_EQ(tabs(1, true), (std::vector<std::string>{"c"}));
}

TEST_F(Keyboard, FocusStaysWithItsElementAndPassesOnWhenItGoes) {
  tabs(2);
  ASSERT_EQ(h.u.focus, "b");
  row.width = 200;  // a new layout
  h.frame();
  EXPECT_EQ(h.u.focus, "b");

  // Disabled while its task runs, it keeps the focus; Tab goes on from its place.
  row["b"].opts.disabled = true;
  h.run(200ms);
  EXPECT_EQ(h.u.focus, "b");
  EXPECT_EQ(tabs(1), (std::vector<std::string>{"c"}));
  tabs(1, true);
  EXPECT_EQ(h.u.focus, "a");
  row["b"].opts.disabled = false;
  h.frame();

  struct {
    const char* what;
    std::function<void()> change;
    std::string focusFrom, focusAfter;
  } cases[] = {
      {"row removed: the next one", [&] { row["b"].shown = false; }, "b", "c"},
      {"another element in its place (a panel switch)",
       [&] {
         row.buttons = {{"a", {btnPrimary, "a"}}, {"next", {btnPrimary, "next"}}, {"c", {btnPrimary, "c"}}};
       },
       "b", "next"},
      {"the last one goes: none", [&] { row["c"].shown = false; }, "c", ""},
  };
  for (const auto& k : cases) {
    row.buttons = {{"a", {btnPrimary, "a"}}, {"b", {btnPrimary, "b"}}, {"c", {btnPrimary, "c"}}};
    h.frame();
    h.u.focus = k.focusFrom;
    h.frame();
    k.change();
    h.frame();
    EXPECT_EQ(h.u.focus, k.focusAfter) << k.what;
  }
}

TEST_F(Keyboard, EnterAndSpaceClickOnceInTheNextFrame) {
  EXPECT_FALSE(h.u.keyDown(key::enter, false, false)) << "nothing focused";
  tabs(2);
  for (key k : {key::enter, key::space}) {
    row.clicks.clear();
    EXPECT_TRUE(h.u.keyDown(k, false, false));
    EXPECT_EQ(row.clicks["b"], 0) << "not before the element draws";
    h.frame();
    EXPECT_EQ(row.clicks["b"], 1);
    h.u.keyDown(k, false, true);  // held down: the repeat clicks nothing
    h.run(100ms);
    EXPECT_EQ(row.clicks["b"], 1);
    EXPECT_EQ(row.clicks["a"] + row.clicks["c"], 0);
  }
  // Escape means nothing without the picker.
  EXPECT_FALSE(h.u.keyDown(key::escape, false, false));
}

TEST_F(Keyboard, TheRingShowsAfterAKeyAndHidesAfterAClick) {
  EXPECT_FALSE(h.u.focusShown);
  press(key::tab);
  EXPECT_TRUE(h.u.focusShown);
  EXPECT_EQ(h.u.focus, "a");
  // The mouse moves the focus to what it presses, without a ring; a press on nothing keeps it.
  h.clickOn("c");
  h.frame();
  EXPECT_FALSE(h.u.focusShown);
  EXPECT_EQ(h.u.focus, "c");
  h.u.mouseMove(990, 770);
  h.u.mouseDown();
  h.u.mouseUp();
  h.frame();
  EXPECT_EQ(h.u.focus, "c");
  press(key::tab);
  EXPECT_EQ(h.u.focus, "a");
  EXPECT_TRUE(h.u.focusShown);
}

TEST(KeyboardPage, TabScrollsTheFocusedElementIntoView) {
  uiHarness h;
  h.sections.header = [&](float x, float y, float w) {
    h.u.button("top", x, y, w, {btnPrimary, "top"});
    h.u.button("low", x, y + 2000, w, {btnPrimary, "low"});
    return 2044.0f;
  };
  h.frame();
  h.u.keyDown(key::tab, false, false);
  h.settle();
  EXPECT_EQ(h.u.scrollTo, 0);
  h.u.keyDown(key::tab, false, false);
  h.settle();
  const hit* low = h.find("low");
  ASSERT_NE(low, nullptr);
  EXPECT_GE(low->y, 0);
  EXPECT_LE(low->y + low->h, h.h - 16 + 0.5f);
  h.u.keyDown(key::tab, false, false);  // back round to the top
  h.settle();
  EXPECT_EQ(h.u.focus, "top");
  EXPECT_GE(h.find("top")->y, 16 - 0.5f);
}

class KeyboardPicker : public Keyboard {
 protected:
  std::vector<std::int64_t> picked;
  // "b" opens a picker of n options with option `selected` marked.
  void openFromB(int n, std::int64_t selected) {
    std::vector<pickOption> options;
    for (int i = 0; i < n; ++i) options.push_back({i, "g" + std::to_string(i), "分组 " + std::to_string(i), ""});
    h.sections.steps = [this, options, selected](float, float, float) {
      if (row.clicks["b"] > opened) {
        opened = row.clicks["b"];
        h.u.openPicker("选一个", options, selected, [this](const pickOption& o) { picked.push_back(o.value); });
      }
      return 0.0f;
    };
    tabs(2);
    press(key::enter);
    h.run(300ms, 50ms);
    ASSERT_TRUE(h.u.pick.open);
  }
  int opened = 0;
};

TEST_F(KeyboardPicker, FocusGoesToTheCurrentRowAndTabStaysInside) {
  openFromB(3, 1);
  EXPECT_EQ(h.u.focus, "pick:1");
  EXPECT_EQ(tabs(4), (std::vector<std::string>{"pick:2", "pick:close", "pick:0", "pick:1"}));
  EXPECT_EQ(tabs(2, true), (std::vector<std::string>{"pick:0", "pick:close"}));
  // The window behind takes no key: Enter on the close button only closes.
  press(key::enter);
  EXPECT_FALSE(h.u.pick.open);
  EXPECT_TRUE(picked.empty());
  EXPECT_EQ(row.clicks["b"], 1);
  EXPECT_EQ(h.u.focus, "b") << "back where it was";
}

TEST_F(KeyboardPicker, ArrowsHomeEndScrollTheListAndEnterPicks) {
  openFromB(30, 0);
  struct {
    key k;
    std::string focus;
  } steps[] = {
      {key::up, "pick:0"},  {key::down, "pick:1"}, {key::end, "pick:29"},
      {key::down, "pick:29"}, {key::up, "pick:28"}, {key::home, "pick:0"},
  };
  for (const auto& s : steps) {
    press(s.k);
    EXPECT_EQ(h.u.focus, s.focus);
    // The focused row is drawn, whole, inside the list.
    const hit* r = h.find(s.focus);
    ASSERT_NE(r, nullptr) << s.focus;
    EXPECT_NEAR(r->h, 58, 0.01) << s.focus;
  }
  press(key::end);
  EXPECT_NEAR(h.u.pickScroll, h.u.pickMax, 0.01);
  press(key::up);
  h.run(300ms);
  press(key::enter);
  EXPECT_FALSE(h.u.pick.open);
  EXPECT_EQ(picked, (std::vector<std::int64_t>{28}));
  EXPECT_TRUE(h.u.animating) << "the page under the sheet, drawn before the pick, is drawn again";
  EXPECT_EQ(h.u.focus, "b");
}

TEST_F(KeyboardPicker, EscapeClosesWithoutChoosing) {
  openFromB(3, 2);
  press(key::down);
  EXPECT_TRUE(h.u.keyDown(key::escape, false, false));
  h.frame();
  EXPECT_FALSE(h.u.pick.open);
  EXPECT_TRUE(picked.empty());
  EXPECT_EQ(h.u.focus, "b");
  EXPECT_FALSE(h.u.keyDown(key::down, false, false)) << "arrows mean nothing without the picker";
}

TEST_F(KeyboardPicker, AMouseUserSeesTheListFromTheTop) {
  // Opened with the mouse, the sheet looks as it always did; the focus is still on its row.
  std::vector<pickOption> options;
  for (int i = 0; i < 30; ++i) options.push_back({i, "g", "分组", ""});
  h.clickOn("a");
  h.u.openPicker("选一个", options, 25, nullptr);
  h.run(300ms, 50ms);
  EXPECT_EQ(h.u.pickScroll, 0);
  EXPECT_EQ(h.u.focus, "pick:25");
  EXPECT_FALSE(h.u.focusShown);
}

TEST_F(Keyboard, ShortcutsWaitForTheirElementAndNotUnderThePicker) {
  int reloads = 0;
  h.sections.steps = [&](float, float, float) {
    if (h.u.commanded("reload")) ++reloads;
    return 0.0f;
  };
  press(key::reload);
  EXPECT_EQ(reloads, 1);
  h.frame();
  EXPECT_EQ(reloads, 1) << "taken once";
  EXPECT_FALSE(h.u.keyDown(key::reload, false, true)) << "held down, F5 does not reload again and again";
  h.frame();
  EXPECT_EQ(reloads, 1);
  h.u.openPicker("选一个", {{1, "g", "分组", ""}}, 1, nullptr);
  h.frame();
  press(key::reload);
  EXPECT_EQ(reloads, 1);
}

}  // namespace
}  // namespace veltrania
