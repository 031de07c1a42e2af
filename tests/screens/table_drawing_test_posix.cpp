// What the key table draws, read from the recording backend (a CJK character measures 1 em,
// anything else 0.5 em): every value whole at every window width, one place for the "使用中" tag
// across the rows of a table, and no more drawn for a long table than for a short one.
#include <gtest/gtest.h>

#include <map>

#include "canvas/recording.h"
#include "screens/screens.h"
#include "tests/screens/harness.h"
#include "tests/support/demo.h"

namespace veltrania {
namespace {

using recording::callsOf;
using testing::screenHarness;

TEST(KeyTable, EveryValueShowsWholeAndTheTagHasOnePlacePerWidth) {
  const std::vector<float> widths = {680, 720, 820, 935, 1000, 1200};
  std::map<float, std::vector<bool>> under;  // per width, per name: the tag under the name
  for (const char* name : {"主力", "Codex 主力", "Codex 主力令牌很长的名字"}) {
    screenHarness h;
    accountData a;
    a.Keys = {{1001, name, "sk-VtD…yH5z", "", 1, false, 18.75, 3.25, true},
              {1002, "高速", "sk-VtD…zX7a", "vip", 1, true, 99, 0, false},
              {1003, "大额", "sk-VtD…dR9b", "auto", 1, false, 1000, 0, false}};
    a.Groups = {{"auto", "", "", std::nullopt}, {"vip", "VIP", "", 1.5}};
    h.a.act.fetchAccount = [a] { return accountResult{a, {}}; };
    helperState s;
    s.CodexInstalled = s.CodexChecked = s.SignedIn = true;
    testing::codexOnRelay(s, 1001);
    h.publish(s);
    h.frame();
    ASSERT_TRUE(h.waitQueued());
    h.settle();
    for (float width : widths) {
      h.w = width;
      h.frame();
      // In a narrow window the table is below it: the page is scrolled to its end, where it shows.
      h.u.wheel(-100000);
      h.settle();
      recording::clear();
      h.frame();
      std::vector<recording::call> texts = callsOf("drawString");
      auto drawn = [&](std::string_view text) -> const recording::call* {
        for (const auto& c : texts) {
          if (c.text == text) return &c;
        }
        return nullptr;
      };
      for (const char* value : {"不限", "$18.75", "$1000.00", "sk-VtD…yH5z", "sk-VtD…dR9b", "可用余额"}) {
        const recording::call* c = drawn(value);
        ASSERT_NE(c, nullptr) << width << " " << value;
        float need = h.drawing([&] {
          bool mono = std::string_view(value).starts_with("sk-");
          bool bold = std::string_view(value) == "可用余额";
          return h.u.c.measure(value, bold, mono, mono || bold ? 12 : 13, 0).W;
        });
        EXPECT_GE(c->box.W + 0.01f, need) << width << ": " << value << " is cut";
      }
      const recording::call* shown = drawn(name);
      const recording::call* tag = drawn("使用中");
      ASSERT_TRUE(shown && tag) << width;
      const hit* row = h.find("row:1001");
      ASSERT_NE(row, nullptr);
      EXPECT_GE(tag->box.Y, row->y) << width;
      EXPECT_LE(tag->box.Y + tag->box.H, row->y + row->h) << width;
      bool isUnder = tag->box.Y >= shown->box.Y + shown->box.H - 2;
      if (!isUnder) {
        EXPECT_GE(tag->box.X, shown->box.X + std::min(shown->box.W, 1.0f)) << width;
      }
      under[width].push_back(isUnder);
    }
  }
  for (float width : widths) {
    const std::vector<bool>& u = under[width];
    EXPECT_TRUE(std::all_of(u.begin(), u.end(), [&](bool b) { return b == u.front(); }))
        << width << ": a short and a long name put the tag in different places";
  }
}

// However many keys the account has, a frame draws only the rows in view: at the top of the page,
// a frame of 500 keys makes the same drawing calls, with the same texts, as one of 20.
TEST(KeyTable, FiveHundredKeysDrawAsMuchAsTwenty) {
  auto draw = [](int keys) {
    screenHarness h;
    accountData a = testing::demoAccount(keys);
    h.a.act.fetchAccount = [a] { return accountResult{a, {}}; };
    EXPECT_TRUE(h.signIn());
    recording::clear();
    h.frame();
    // What the frame draws, not how: a card too tall for a cached bitmap is filled by GDI+ and its
    // shadow laid in eight tiles rather than one bitmap.
    std::size_t ops = 0;
    for (const recording::call& c : recording::calls()) {
      if (c.op == "fillPath" || c.op == "drawString" || c.op == "blendShade" || c.op == "drawImage") ++ops;
    }
    return std::make_pair(ops, h.texts());
  };
  auto twenty = draw(20), many = draw(500);
  EXPECT_LE(many.first, twenty.first + 16);
  EXPECT_EQ(many.second, twenty.second);
}

// Shadows and texts are made once into bitmaps, within a budget. The busiest page at rest, the
// picker over a 20-key account, must not make them again on every frame: not at any scale, and not
// when a long list of groups in a tall window needs more than the budget.
TEST(KeyTable, TheBusiestPageAtRestMakesNoBitmapAtAnyScale) {
  struct {
    float scale;
    int w, h, groups;
  } cases[] = {{1, 1000, 780, 0}, {1.5f, 1500, 1170, 0}, {2, 2000, 1560, 0}, {1, 1080, 1920, 13}, {1, 1000, 1200, 23}};
  for (const auto& k : cases) {
    screenHarness h(k.scale, k.w, k.h);
    accountData a = testing::demoAccount(20);
    for (int i = 0; i < k.groups; ++i) {
      a.Groups.push_back({"group-" + std::to_string(i), "分组 " + std::to_string(i), "", 1.0 + i / 10.0});
    }
    h.a.act.fetchAccount = [a] { return accountResult{a, {}}; };
    ASSERT_TRUE(h.signIn());
    pickGroup(h.a, h.a.acc->Keys[1]);
    h.settle();
    ASSERT_TRUE(h.u.pick.open);
    recording::clear();
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_TRUE(callsOf("textShade").empty()) << k.scale << " " << k.h << " " << k.groups;
    EXPECT_TRUE(callsOf("createShade").empty()) << k.scale << " " << k.h << " " << k.groups;
  }
}

}  // namespace
}  // namespace veltrania
