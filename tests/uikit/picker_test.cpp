// The option picker: where the sheet and its rows land, which clicks choose, close or do nothing,
// scrolling a long list and drawing only its rows in view, and the window being modal while it is
// open.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/uikit/harness.h"
#include "uikit/record.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::buttonRow;
using testing::uiHarness;

std::vector<pickOption> options(int n) {
  std::vector<pickOption> out;
  for (int i = 0; i < n; ++i) out.push_back({100 + i, "g" + std::to_string(i), "令牌 " + std::to_string(i), i % 2 ? "" : "第二行"});
  return out;
}

class Picker : public ::testing::Test {
 protected:
  uiHarness h;
  buttonRow row;
  std::vector<std::int64_t> picked;
  void SetUp() override {
    row["behind"];
    row.install(h);
    h.frame();
  }
  void open(int n, std::int64_t selected = 101) {
    h.u.openPicker("选一个", options(n), selected, [this](const pickOption& o) { picked.push_back(o.value); });
    h.frame();
    h.run(300ms, 50ms);
  }
  void click(const std::string& id) {
    h.clickOn(id);
    h.frame();
  }
};

TEST_F(Picker, SheetIsCentredAndItsListFitsThreeQuartersOfTheWindow) {
  struct {
    float scale;
    int w, h, count;
    float listH;  // logical
  } cases[] = {
      {1, 1000, 780, 3, 3 * 64 - 6},
      {1, 1000, 780, 30, 0.75f * 780 - 56 - 18},
      {1.5f, 1500, 1170, 3, 3 * 64 - 6},
      {1, 680, 560, 30, 0.75f * 560 - 56 - 18},
  };
  for (const auto& k : cases) {
    uiHarness g(k.scale, k.w, k.h);
    g.frame();
    g.u.openPicker("标题", options(k.count), 0, nullptr);
    g.frame();
    g.run(300ms, 50ms);
    float s = k.scale;
    const hit* sheet = g.find("pick:sheet");
    ASSERT_NE(sheet, nullptr);
    float sw = std::min(460 * s, float(k.w) - 48 * s);
    float sh = 56 * s + k.listH * s + 18 * s;
    EXPECT_NEAR(sheet->w, sw, 0.01) << k.w;
    EXPECT_NEAR(sheet->h, sh, 0.01) << k.w << " " << k.count;
    EXPECT_NEAR(sheet->x, (k.w - sw) / 2, 0.01);
    EXPECT_NEAR(sheet->y, (k.h - sh) / 2, 0.01);
    const hit* scrim = g.find("pick:scrim");
    ASSERT_NE(scrim, nullptr);
    EXPECT_EQ(scrim->w, float(k.w));
    EXPECT_FALSE(scrim->hand);
    const hit* close = g.find("pick:close");
    ASSERT_NE(close, nullptr);
    EXPECT_NEAR(close->x, sheet->x + sw - 18 * s - 30 * s, 0.01);
    EXPECT_TRUE(close->hand);
    const hit* first = g.find("pick:0");
    ASSERT_NE(first, nullptr);
    EXPECT_NEAR(first->y, sheet->y + 56 * s, 0.01);
    EXPECT_NEAR(first->h, 58 * s, 0.01);
    EXPECT_NEAR(g.u.pickMax, std::max(0.0f, (k.count * 64 - 6) * s - k.listH * s), 0.05);
  }
}

TEST_F(Picker, ClicksChooseCloseOrDoNothing) {
  open(4);
  EXPECT_TRUE(h.u.modal);
  const hit* sheet = h.find("pick:sheet");
  h.u.mouseMove(sheet->x + 25, sheet->y + 30);  // beside the title
  EXPECT_EQ(h.u.hot, "pick:sheet");
  h.press();
  h.release();
  h.frame();
  EXPECT_TRUE(h.u.pick.open) << "a click on the sheet itself does nothing";
  EXPECT_TRUE(picked.empty());
  // Pressing on one row and releasing on another chooses nothing.
  h.moveTo("pick:1");
  h.press();
  h.moveTo("pick:2");
  h.release();
  h.frame();
  EXPECT_TRUE(h.u.pick.open);
  EXPECT_TRUE(picked.empty());
  click("pick:2");
  EXPECT_FALSE(h.u.pick.open);
  EXPECT_EQ(picked, (std::vector<std::int64_t>{102}));
  EXPECT_EQ(h.find("pick:sheet"), nullptr) << "nothing of it is drawn in the frame that took the click";
  h.frame();
  EXPECT_EQ(h.find("pick:scrim"), nullptr);

  for (const char* closer : {"pick:scrim", "pick:close"}) {
    open(4);
    if (std::string(closer) == "pick:scrim") {
      h.u.mouseMove(5, 5);  // the darkened window, outside the sheet
      h.press();
      h.release();
      h.frame();
    } else {
      click(closer);
    }
    EXPECT_FALSE(h.u.pick.open) << closer;
    EXPECT_EQ(picked.size(), 1u) << closer << " closes without choosing";
  }
}

TEST_F(Picker, PageUnderTheScrimTakesNoClicks) {
  const hit* behind = h.find("behind");
  ASSERT_NE(behind, nullptr);
  float bx = behind->x + 5, by = behind->y + 5;
  open(2);
  h.u.mouseMove(bx, by);
  EXPECT_EQ(h.u.hot, "pick:scrim");
  // A click on the page held over from before the sheet opened is dropped as well.
  h.u.click = "behind";
  h.frame();
  EXPECT_EQ(row.clicks["behind"], 0);
  EXPECT_TRUE(h.u.click.empty());
}

TEST_F(Picker, LongListScrollsWithTheWheelAndOnlyVisibleRowPartsTakeClicks) {
  open(30);
  float maxScroll = h.u.pickMax;
  ASSERT_GT(maxScroll, 0);
  h.u.mouseMove(500, 400);
  h.u.wheel(-100000);
  EXPECT_EQ(h.u.pickScroll, maxScroll);
  h.u.wheel(100000);
  EXPECT_EQ(h.u.pickScroll, 0);
  EXPECT_EQ(h.u.scrollTo, 0) << "the page does not move under the sheet";
  h.u.wheel(-90);
  h.frame();
  const hit* sheet = h.find("pick:sheet");
  float listTop = sheet->y + 56, listBottom = sheet->y + sheet->h - 18;
  // Row 1 is cut by the top edge (it starts at 64 − 90 = −26 within the list).
  const hit* cut = h.find("pick:1");
  ASSERT_NE(cut, nullptr);
  EXPECT_FLOAT_EQ(cut->y, listTop);
  EXPECT_FLOAT_EQ(cut->h, 58 - 26);
  EXPECT_EQ(h.find("pick:0"), nullptr) << "wholly above the list";
  for (const hit& r : h.u.prevHits) {
    if (r.id.starts_with("pick:") && r.id != "pick:scrim" && r.id != "pick:sheet" && r.id != "pick:close") {
      EXPECT_GE(r.y, listTop) << r.id;
      EXPECT_LE(r.y + r.h, listBottom + 0.01) << r.id;
    }
  }
  // A taller window: the list shows more, and the scroll is clamped again in the next frame.
  h.u.wheel(-100000);
  h.frame();
  EXPECT_EQ(h.u.pickScroll, maxScroll);
  h.h = 1000;
  h.frame();
  EXPECT_LT(h.u.pickMax, maxScroll);
  EXPECT_EQ(h.u.pickScroll, h.u.pickMax);

  // Reopening starts at the top and plays the entrance again.
  click("pick:close");
  open(30);
  EXPECT_EQ(h.u.pickScroll, 0);
  h.u.openPicker("again", options(3), 0, nullptr);
  EXPECT_EQ(h.u.pick.since, h.u.now);
}

// Of a long list only the rows in the sheet's window are drawn; one scrolled out of it still takes
// Enter on its focus, and the frame record counts every option.
TEST_F(Picker, ALongListDrawsOnlyTheRowsThatShow) {
  open(500, 100 + 400);  // opened with the mouse: the list starts at the top, the focus on row 400
  ASSERT_EQ(h.u.focus, "pick:400");
  float listH = 0.75f * 780 - 56 - 18;
  long titles =
      std::count_if(h.texts().begin(), h.texts().end(), [](const std::string& t) { return t.starts_with("令牌 "); });
  EXPECT_GE(titles, long(listH / 64));
  EXPECT_LE(titles, long(listH / 64) + 1);
  nlohmann::json record;
  recordFrame(h.u, 1, 0, record);
  EXPECT_EQ(record["lists"]["pick"], 500);

  h.u.keyDown(key::enter, false, false);
  h.frame();
  EXPECT_EQ(picked, (std::vector<std::int64_t>{500}));
}

TEST_F(Picker, CallbackMayReopenThePicker) {
  h.u.openPicker("first", options(2), 0, [this](const pickOption&) {
    h.u.openPicker("second", options(5), 0, [this](const pickOption& o) { picked.push_back(o.value); });
  });
  h.frame();
  h.run(300ms, 50ms);
  click("pick:0");
  EXPECT_TRUE(h.u.pick.open);
  EXPECT_EQ(h.u.pick.title, "second");
  h.frame();
  click("pick:4");
  EXPECT_EQ(picked, (std::vector<std::int64_t>{104}));
}

}  // namespace
}  // namespace veltrania
