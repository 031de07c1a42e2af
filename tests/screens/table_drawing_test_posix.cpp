// Where the key table puts a bound key's name and its tag, read from the recording backend (a CJK
// character measures 1 em, anything else 0.5 em).
#include <gtest/gtest.h>

#include "canvas/recording.h"
#include "screens/screens.h"
#include "tests/screens/harness.h"

namespace veltrania {
namespace {

using recording::callsOf;
using testing::screenHarness;

TEST(KeyTable, ABoundKeysNameIsNeverCutToNothingByItsTag) {
  screenHarness h;
  accountData a;
  a.Keys = {{1001, "Codex 主力令牌", "sk-VtD…yH5z", "", 1, false, 18.75, 3.25, true}};
  a.Groups = {{"auto", "", "", std::nullopt}};
  h.a.act.fetchAccount = [a] { return accountResult{a, {}}; };
  helperState s;
  s.CodexInstalled = s.SignedIn = true;
  h.publish(s);
  h.frame();
  ASSERT_TRUE(h.waitQueued());
  h.settle();

  // At 1000 the name fits beside the tag; at 720, the narrowest wide window, the tag goes under it.
  for (float width : {1000.0f, 720.0f}) {
    h.w = width;
    h.frame();
    recording::clear();
    h.frame();
    const hit* row = h.find("row:1001");
    ASSERT_NE(row, nullptr);
    float column = 0.24f * row->w - 24;
    float nameW = h.drawing([&] { return h.u.c.measure("Codex 主力令牌", true, false, 13.5f, 0).W; });
    const recording::call* name = nullptr;
    const recording::call* tag = nullptr;
    std::vector<recording::call> texts = callsOf("drawString");
    for (const auto& c : texts) {
      if (c.text == "Codex 主力令牌") name = &c;
      if (c.text == "使用中") tag = &c;
    }
    ASSERT_TRUE(name && tag) << width;
    bool beside = nameW + 58 <= column;
    EXPECT_GE(name->box.W + 0.01f, std::min(nameW, column)) << width;
    if (beside) {
      EXPECT_GT(tag->box.X, name->box.X + nameW) << width;
    } else {
      EXPECT_GE(tag->box.Y, name->box.Y + name->box.H - 2) << width << ": under the name";
    }
    EXPECT_LE(tag->box.Y + tag->box.H, row->y + row->h) << width;
    EXPECT_GE(tag->box.Y, row->y) << width;
  }
}

}  // namespace
}  // namespace veltrania
