/*
 * Tests fetchAccount and setKeyGroup against scripted relay routes. fetchAccount reads the me,
 * keys and groups routes and returns either all three, shaped for display, or an error with no
 * account. Keys keep the relay's order, and Bound is set from the stored session's key id. Groups
 * are reordered.
 */
#include "tests/relay/relay_fixture.h"

namespace veltrania {
namespace {

using json = nlohmann::json;
using testing::RelayTest;

class Account : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    // Key 7 lacks remain and key 12 lacks key and unlimited, so the reader must accept missing
    // fields.
    http.on("GET /api/app/me", 200, ok({{"username", "demo"}, {"display", "演示用户"}, {"balance", 25.5}, {"used", 4.5}}));
    http.on("GET /api/app/keys", 200,
            ok(json::array({{{"id", 7}, {"name", "主力"}, {"key", "sk-ab…yz"}, {"group", ""}, {"unlimited", true},
                             {"bound", false}},
                            {{"id", 12}, {"name", "备用"}, {"group", "vip"}, {"remain", 3.25}, {"bound", true}}})));
    // Auto, auto, a null ratio, an absent ratio and a zero ratio cover how the groups are sorted
    // and how ratios are read.
    http.on("GET /api/app/groups", 200,
            ok(json::array({{{"name", "vip"}, {"desc", "高速"}, {"ratio", 1.5}},
                            {{"name", "Auto"}, {"ratio", nullptr}},
                            {{"name", "auto"}, {"desc", "自动选择"}},
                            {{"name", "cheap"}, {"ratio", 0}},
                            {{"name", "Default"}}})));
  }
};

TEST_F(Account, ReadsAllThreeAndPreparesThemForDisplay) {
  signIn(7);
  accountResult r = client.fetchAccount();
  ASSERT_FALSE(r.err) << r.err.text();
  const accountData& a = *r.account;
  EXPECT_EQ(a.Me.Display, "演示用户");
  EXPECT_DOUBLE_EQ(a.Me.Balance, 25.5);
  ASSERT_EQ(a.Keys.size(), 2u);
  EXPECT_EQ(a.Keys[0].ID, 7);  // the relay's order
  EXPECT_TRUE(a.Keys[0].Bound);  // the session's key, whatever the relay says
  EXPECT_TRUE(a.Keys[0].Unlimited);
  EXPECT_FALSE(a.Keys[1].Bound);
  EXPECT_DOUBLE_EQ(a.Keys[1].Remain, 3.25);

  std::vector<std::string> names;
  for (const auto& g : a.Groups) names.push_back(g.Name);
  // Both auto entries lead, with "auto" ahead of "Auto". The rest follow in byte order, so
  // "Default" comes before "cheap".
  EXPECT_EQ(names, (std::vector<std::string>{"auto", "Auto", "Default", "cheap", "vip"}));
  EXPECT_EQ(a.Groups[1].Ratio, std::nullopt);  // null
  EXPECT_EQ(a.Groups[2].Ratio, std::nullopt);  // absent
  // A zero ratio stays 0 and is not taken for missing.
  EXPECT_EQ(a.Groups[3].Ratio, 0.0);
  EXPECT_EQ(a.Groups[4].Ratio, 1.5);
}

// Byte order puts capitals first: b, B, a becomes B, a, b.
TEST_F(Account, WithoutAutoTheGroupsSortByName) {
  http.set("GET /api/app/groups", 200, ok(json::array({{{"name", "b"}}, {{"name", "B"}}, {{"name", "a"}}})));
  signIn();
  accountResult r = client.fetchAccount();
  ASSERT_TRUE(r.account);
  EXPECT_EQ(r.account->Groups[0].Name, "B");
  EXPECT_EQ(r.account->Groups[2].Name, "b");
}

TEST_F(Account, NothingPartialAndNothingWithoutASession) {
  // Without a stored session the call fails with errSessionExpired before sending anything.
  EXPECT_TRUE(client.fetchAccount().err.is(errSessionExpired));
  EXPECT_TRUE(http.requests().empty());

  signIn();
  http.set("GET /api/app/groups", 500, fail("分组服务维护中"));
  accountResult r = client.fetchAccount();
  EXPECT_EQ(r.err.text(), "分组服务维护中");
  EXPECT_FALSE(r.account.has_value());
  // All three requests were made, yet the one failure leaves no account at all.
  EXPECT_EQ(http.requests().size(), 3u);
}

TEST_F(Account, MovingAKeySendsItsNewGroup) {
  http.on("PUT /api/app/keys/12/group", 200, ok(nullptr));
  signIn();
  EXPECT_FALSE(client.setKeyGroup(12, "cheap"));
  // The new group is sent as a JSON body on the key's group route.
  EXPECT_EQ(http.requests().back().body, R"({"group":"cheap"})");
  http.set("PUT /api/app/keys/12/group", 200, fail("分组不存在"));
  EXPECT_EQ(client.setKeyGroup(12, "nope").text(), "分组不存在");
}

}  // namespace
}  // namespace veltrania
