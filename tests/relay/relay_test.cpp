/*
 * Tests relayClient.call and the checks shared by all replies. Requests carry the base headers,
 * plus the token when a session exists. A reply's JSON envelope becomes data for the callback or
 * an error message. Each call gets 20 seconds, and that covers reading the reply. Only a 401 from
 * the relay's own origin ends the session. Integer fields accept only whole numbers in range, bad
 * UTF-8 becomes replacement characters, and a missing response is a connection failure.
 */
#include "tests/relay/relay_fixture.h"

namespace veltrania {
namespace {

using json = nlohmann::json;
using testing::RelayTest;

TEST_F(RelayTest, HeadersCarryTheTokenOnlyWithASession) {
  http.on("GET /api/app/me", 200, ok({}));
  http.on("POST /api/app/keys/3/group", 200, ok(nullptr));
  // Without a session there is no token header and a GET sends no body.
  EXPECT_FALSE(client.call("GET", "/api/app/me", std::nullopt, nullptr));
  signIn();
  // With a session the token header comes last. The fields are sent as JSON with the non-ASCII
  // text kept as is.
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

// A reply that is not a JSON object, or was truncated, gets the generic message with its status.
// An envelope's message is used even on a 500, and success false with no message gives an error
// with empty text. Parsing stops after the envelope, so trailing text and deep nesting after it
// are ignored. Data nested 63 arrays deep is read and 64 is rejected.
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
      {"nested deeper than any reply", 200,
       R"({"success":true,"data":)" + std::string(100000, '[') + std::string(100000, ']') + "}", false,
       "中转站返回异常（HTTP 200）"},
      {"nested too deep after the envelope", 200, R"({"success":true})" + std::string(100000, '['), false,
       std::nullopt},
      {"nested as deep as allowed", 200,
       R"({"success":true,"data":)" + std::string(63, '[') + std::string(63, ']') + "}", false, std::nullopt},
      {"nested one level deeper", 200, R"({"success":true,"data":)" + std::string(64, '[') + std::string(64, ']') + "}",
       false, "中转站返回异常（HTTP 200）"},
  };
  for (const auto& c : cases) {
    testing::fakeHttp replies;
    httpResult r;
    // The fields are status, headers, body and truncated.
    r.response = {c.status, {}, c.body, c.truncated};
    replies.on("GET /x", r);
    // One client per case with its own transport and no opener, host lookup or task runner.
    relayClient one({&replies, &store, "https://relay.example", &clock, nullptr, nullptr, nullptr});
    std::string username = "untouched";
    // The callback writes username only if the data has one, so untouched shows the data was not
    // used.
    error e = one.call("GET", "/x", std::nullopt, [&](const json& d) {
      if (d.contains("username")) username = d.at("username");
    });
    if (c.error) {
      EXPECT_TRUE(e) << c.name;
      EXPECT_EQ(e.text(), *c.error) << c.name;
    } else {
      EXPECT_FALSE(e) << c.name << ": " << e.text();
      EXPECT_EQ(username, "untouched") << c.name;
    }
  }
}

// A clock that moves a millisecond each time it is read, as if all work took time.
class tickingClock final : public monotonicClock {
 public:
  // Every read moves time forward by 1 ms, so work that reads the clock uses up the call's time.
  timePoint now() override { return t_ += std::chrono::milliseconds(1); }
  // Jumps to the deadline instead of blocking, so waits cost no real time.
  void waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, timePoint deadline,
                 const std::function<bool()>&) override {
    // The max keeps time from going backwards when the deadline has already passed.
    t_ = std::max(t_, deadline);
  }
  // Lets the transport charge the time its exchange took.
  void advance(duration d) { t_ += d; }

 private:
  timePoint t_{};
};

// An exchange that took `took` of the call's 20 seconds before its reply arrived.
class slowHttp final : public httpClient {
 public:
  slowHttp(tickingClock& c, duration took, std::string body) : clock_(c), took_(took), body_(std::move(body)) {}
  // Spends `took` of the clock before answering, with the request's own URL as the final URL.
  httpResult send(const httpRequest& r) override {
    clock_.advance(took_);
    return {{200, {}, body_, false, r.url}, {}};
  }

 private:
  tickingClock& clock_;
  duration took_;
  std::string body_;
};

// The 20 seconds of a call cover reading its reply too: a reply that would be read on past them
// is a time-out, however the time was spent.
TEST_F(RelayTest, ReadingTheReplyStaysWithinTheCallsTime) {
  using namespace std::chrono_literals;
  // About 200,000 numbers, so the reader has a large body to get through.
  std::string many = R"({"success":true,"data":[)";
  for (int i = 0; i < 200000; ++i) many += "0,";
  many += "0]}";
  struct {
    const char* name;
    duration took;
    std::string body;
    const char* error;  // empty: read
  } cases[] = {
      {"small, in time", 19s, R"({"success":true,"data":[1]})", ""},
      {"large, in time", 1s, many, ""},
      {"nothing left to read it in", 20s, R"({"success":true,"data":[1]})", "连接中转站失败：请求超时"},
      {"read on past the time", 19980ms, many, "连接中转站失败：请求超时"},
  };
  // 19 s still leaves time for the small body, and 1 s is enough for the large one. At 20 s
  // nothing is left. At 19,980 ms the small body would fit, but the large one cannot be read in
  // the 20 ms left.
  for (const auto& c : cases) {
    tickingClock ticking;
    slowHttp slow(ticking, c.took, c.body);
    relayClient one({&slow, &store, "https://relay.example", &ticking, nullptr, nullptr, nullptr});
    std::size_t got = 0;
    error e = one.call("GET", "/x", std::nullopt, [&](const json& d) { got = d.size(); });
    EXPECT_EQ(e.text(), c.error) << c.name;
    // An empty error string means the case is expected to succeed.
    if (!*c.error) {
      EXPECT_GT(got, 0u) << c.name;
    }
  }
}

// A string field holding a number gives the JSON reader's type message, and the session is kept.
TEST_F(RelayTest, DataOfTheWrongShapeGivesTheReadersError) {
  http.on("GET /api/app/me", 200, ok({{"username", 5}}));
  signIn();
  auto r = client.fetchAccount();
  ASSERT_TRUE(r.err);
  // The reader's message is matched by substring, since the full text comes from the JSON library.
  EXPECT_NE(r.err.text().find("type must be string"), std::string::npos) << r.err.text();
  EXPECT_TRUE(store.load().has_value());
}

// A relay 401 gives the fixed session-expired text even when its envelope has a message. It clears
// the session in memory and on disk.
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
  // Only the two base headers remain once the session is cleared.
  EXPECT_EQ(http.requests().back().headers.size(), 2u);
}

// The token went to the relay's origin only; a 401 from wherever a redirect led never saw it.
TEST_F(RelayTest, OnlyTheRelaysOwn401SignsOut) {
  // A 401 from the same scheme, host and port signs out whatever the path. One from another host,
  // port or scheme keeps the session and reports that reply's envelope message or the generic
  // text.
  struct {
    const char* from;  // where the 401 came from
    std::string body;
    bool signedOut;
    const char* error;
  } cases[] = {
      {"https://relay.example/api/app/me", "", true, "登录已失效，请重新登录"},
      {"https://relay.example/api/app/elsewhere", "", true, "登录已失效，请重新登录"},
      {"https://cdn.example/api/app/me", "<html>401</html>", false, "中转站返回异常（HTTP 401）"},
      {"https://cdn.example/login", fail("请登录 cdn"), false, "请登录 cdn"},
      {"https://relay.example:8443/api/app/me", "", false, "中转站返回异常（HTTP 401）"},
      {"http://relay.example/api/app/me", "", false, "中转站返回异常（HTTP 401）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    signIn();
    httpResult r;
    // The fifth field is the URL the response finally came from.
    r.response = {401, {}, c.body, false, c.from};
    // Each case starts with only its own reply scripted.
    http.reset();
    http.on("GET /api/app/me", r);
    error e = client.call("GET", "/api/app/me", std::nullopt, nullptr);
    EXPECT_EQ(e.text(), c.error);
    EXPECT_EQ(e.is(errSessionExpired), c.signedOut);
    EXPECT_EQ(store.load().has_value(), !c.signedOut);
  }
}

// A 401 whose body could not be taken (too large, too late) is still a 401.
TEST_F(RelayTest, RejectedTokenSignsOutWhateverBecameOfTheBody) {
  signIn();
  httpResult r;
  // A truncated 401 carrying a transport error still ends the session.
  r.response = {401, {{"Content-Type", "text/html"}}, "", true};
  r.err = error::make("服务器的回应过大");
  http.on("GET /api/app/me", r);
  EXPECT_TRUE(client.call("GET", "/api/app/me", std::nullopt, nullptr).is(errSessionExpired));
  EXPECT_EQ(store.load(), std::nullopt);

  signIn();
  // The same failure with status 200 keeps the session and shows the transport error with the
  // connection prefix.
  r.response.status = 200;
  http.reset();
  http.on("GET /api/app/me", r);
  EXPECT_EQ(client.call("GET", "/api/app/me", std::nullopt, nullptr).text(), "连接中转站失败：服务器的回应过大");
  EXPECT_TRUE(store.load().has_value());
}

// Ids are used in paths and compared with the session's: a number that is not a whole one in
// range must not become some other id.
TEST_F(RelayTest, IntegerFieldsTakeOnlyWholeNumbersInRange) {
  signIn();
  http.on("GET /api/app/me", 200, ok({{"username", "u"}}));
  http.on("GET /api/app/groups", 200, ok(json::array()));
  struct {
    const char* id;
    bool fits;
  } cases[] = {
      {"7", true}, {"-2", true}, {"9223372036854775807", true},
      {"3.7", false}, {"7.0", false}, {"1e300", false}, {"-1e300", false}, {"9223372036854775808", false},
      {"18446744073709551616", false},
  };
  for (const auto& c : cases) {
    http.set("GET /api/app/keys", 200, std::string(R"({"success":true,"data":[{"id":)") + c.id + R"(,"name":"k"}]})");
    accountResult r = client.fetchAccount();
    if (c.fits) {
      ASSERT_FALSE(r.err) << c.id << ": " << r.err.text();
      // An accepted id prints back exactly as it was written.
      EXPECT_EQ(std::to_string(r.account->Keys.at(0).ID), c.id);
    } else {
      EXPECT_EQ(r.err.text(), "中转站返回异常（HTTP 200）") << c.id;
    }
  }
  // Other types keep the reader's own message.
  http.set("GET /api/app/keys", 200, ok({{{"id", "7"}}}));
  // A string id is a type error, reported with the reader's own message rather than the generic
  // text.
  EXPECT_NE(client.fetchAccount().err.text().find("type must be number"), std::string::npos);
}

// Each invalid byte becomes one U+FFFD, so a cut 3-byte sequence gives two and an encoded
// surrogate gives three. An unpaired surrogate escape gives one. A valid escape pair decodes to
// its character. An escaped backslash keeps the following text literal.
TEST_F(RelayTest, BadTextInARepliesNamesBecomesReplacementCharacters) {
  signIn();
  struct {
    const char* name;
    std::string raw;   // the JSON string's body as the relay sent it
    std::string read;  // what the helper shows
  } cases[] = {
      {"invalid byte", "a\xFF" "b", "a\uFFFD" "b"},
      {"cut sequence", "a\xE4\xB8", "a\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate as UTF-8", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"lone high escape", "x\\ud800y", "x\uFFFDy"},
      {"lone low escape", "\\udc00", "\uFFFD"},
      {"high escape then a letter escape", "\\ud83d\\u0041", "\uFFFDA"},
      {"pair kept", "\\ud83d\\ude00", "\U0001F600"},
      {"escaped backslash is no escape", "\\\\ud800", "\\ud800"},
      {"good text untouched", "张伟的令牌", "张伟的令牌"},
  };
  for (const auto& c : cases) {
    http.reset();
    http.on("GET /api/app/me", 200, R"({"success":true,"data":{"username":"u"}})");
    http.on("GET /api/app/keys", 200, R"({"success":true,"data":[{"id":7,"name":")" + c.raw + R"("}]})");
    http.on("GET /api/app/groups", 200, ok(json::array()));
    accountResult r = client.fetchAccount();
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.text();
    EXPECT_EQ(r.account->Keys.at(0).Name, c.read) << c.name;
  }
  // The relay's own message too.
  http.reset();
  // The relay's message goes through the same replacement.
  http.on("GET /api/app/me", 200, "{\"success\":false,\"message\":\"\xFF\xFE 余额不足\"}");
  EXPECT_EQ(client.call("GET", "/api/app/me", std::nullopt, nullptr).text(), "\uFFFD\uFFFD 余额不足");
}

// With no response the call fails with the connection message and keeps the session.
TEST_F(RelayTest, NoResponseIsAConnectionFailure) {
  signIn();
  http.offline = true;
  error e = client.call("GET", "/api/app/me", std::nullopt, nullptr);
  EXPECT_EQ(e.text(), "连接中转站失败：无法连接到服务器");
  EXPECT_TRUE(store.load().has_value());
}

}  // namespace
}  // namespace veltrania
