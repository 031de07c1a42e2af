#include "tests/relay/relay_fixture.h"

namespace veltrania {
namespace {

using json = nlohmann::json;
using testing::RelayTest;

TEST_F(RelayTest, HeadersCarryTheTokenOnlyWithASession) {
  http.on("GET /api/app/me", 200, ok({}));
  http.on("POST /api/app/keys/3/group", 200, ok(nullptr));
  EXPECT_FALSE(client.call("GET", "/api/app/me", std::nullopt, nullptr));
  signIn();
  EXPECT_FALSE(client.call("POST", "/api/app/keys/3/group", relayFields{{"group", "vip 组"}}, nullptr));

  auto reqs = http.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].url, "https://relay.example/api/app/me");
  EXPECT_EQ(reqs[0].headers, (std::vector<httpHeader>{{"Content-Type", "application/json"},
                                                      {"User-Agent", "Veltrania-Helper/1.0"}}));
  EXPECT_FALSE(reqs[0].body.has_value());
  EXPECT_EQ(reqs[1].headers, (std::vector<httpHeader>{{"Content-Type", "application/json"},
                                                      {"User-Agent", "Veltrania-Helper/1.0"},
                                                      {"X-App-Token", "app-token"}}));
  EXPECT_EQ(reqs[1].body, R"({"group":"vip 组"})");
}

TEST_F(RelayTest, RepliesBecomeValuesOrMessages) {
  struct {
    const char* name;
    int status;
    std::string body;
    bool truncated;
    std::optional<std::string> error;  // none: success, and the destination is left alone
  } cases[] = {
      {"envelope on 500", 500, fail("余额不足，请先充值"), false, "余额不足，请先充值"},
      {"HTML on 502", 502, "<html><body>502 Bad Gateway</body></html>", false, "中转站返回异常（HTTP 502）"},
      {"empty body", 200, "", false, "中转站返回异常（HTTP 200）"},
      {"not an object", 200, "[1,2]", false, "中转站返回异常（HTTP 200）"},
      {"cut short", 200, R"({"success":true,"data":{"username":"x"}})", true, "中转站返回异常（HTTP 200）"},
      {"failure without message", 200, R"({"success":false})", false, ""},
      {"no success at all", 200, R"({"message":"奇怪"})", false, "奇怪"},
      {"success without data", 200, R"({"success":true,"message":""})", false, std::nullopt},
      {"data null", 200, R"({"success":true,"data":null})", false, std::nullopt},
      {"text after the envelope", 200, R"({"success":true} trailing)", false, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::fakeHttp replies;
    httpResult r;
    r.response = {c.status, {}, c.body, c.truncated};
    replies.on("GET /x", r);
    relayClient one({&replies, &store, "https://relay.example", &clock, nullptr, nullptr, nullptr});
    std::string username = "untouched";
    error e = one.call("GET", "/x", std::nullopt, [&](const json& d) { username = d.at("username"); });
    if (c.error) {
      EXPECT_TRUE(e) << c.name;
      EXPECT_EQ(e.text(), *c.error) << c.name;
    } else {
      EXPECT_FALSE(e) << c.name << ": " << e.text();
      EXPECT_EQ(username, "untouched") << c.name;
    }
  }
}

TEST_F(RelayTest, DataOfTheWrongShapeGivesTheReadersError) {
  http.on("GET /api/app/me", 200, ok({{"username", 5}}));
  signIn();
  auto r = client.fetchAccount();
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.text().find("type must be string"), std::string::npos) << r.err.text();
  EXPECT_TRUE(store.load().has_value());
}

TEST_F(RelayTest, RejectedTokenSignsOutEvenWithAnEnvelope) {
  signIn();
  http.on("GET /api/app/me", 401, fail("令牌已吊销"));
  error e = client.call("GET", "/api/app/me", std::nullopt, nullptr);
  EXPECT_TRUE(e.is(errSessionExpired));
  EXPECT_EQ(e.text(), "登录已失效，请重新登录");
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_FALSE(fs::exists(box.localAppData / "session.bin"));
  // The next call goes without a token.
  client.call("GET", "/api/app/me", std::nullopt, nullptr);
  EXPECT_EQ(http.requests().back().headers.size(), 2u);
}

TEST_F(RelayTest, NoResponseIsAConnectionFailure) {
  signIn();
  http.offline = true;
  error e = client.call("GET", "/api/app/me", std::nullopt, nullptr);
  EXPECT_EQ(e.text(), "连接中转站失败：无法连接到服务器");
  EXPECT_TRUE(store.load().has_value());
}

}  // namespace
}  // namespace veltrania
