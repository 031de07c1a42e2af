/*
 * Tests the device sign-in flow. startLogin posts device/start, puts loginState into waiting with
 * the user code and verify URL, opens that URL and queues a poll task. runTasks runs the queued
 * tasks. On approval the poll fetches the first key's secret and saves the session. Add mode needs
 * an existing session and leaves it unchanged. Each flow carries an id, so a flow replaced by a
 * newer one ends silently.
 */
#include "tests/relay/relay_fixture.h"

namespace veltrania {
namespace {

using json = nlohmann::json;
using testing::RelayTest;

class Login : public RelayTest {
 public:
  // Scripts the device/start reply; the device code is "dev-" plus the user code.
  void flowStarts(std::int64_t expiresIn, const std::string& code = "K7QX-M2PD") {
    http.on("POST /api/app/device/start",
            200, ok({{"device_code", "dev-" + code}, {"user_code", code},
                     {"verify_url", "https://relay.example/device?code=" + code}, {"expires_in", expiresIn}}));
  }
  // Scripts an approved poll that carries the app token and the list of key ids.
  void approves(const json& ids, const std::string& token = "app-new") {
    http.on("POST /api/app/device/poll", 200, ok({{"status", "approved"}, {"app_token", token}, {"token_ids", ids}}));
  }
  // Scripts the secret reply for one key id.
  void secretOf(int id) {
    http.on("GET /api/app/keys/" + std::to_string(id) + "/secret", 200, ok({{"api_key", "sk-secret-" + std::to_string(id)}}));
  }
};

TEST_F(Login, ApprovalStoresTheSessionWithTheFirstKey) {
  signIn(99);  // a sign-in starts signed out, whatever was there
  flowStarts(600);
  // Replies queued on one route are used in order, so the first poll is pending and the second
  // approved.
  http.on("POST /api/app/device/poll", 200, ok({{"status", "pending"}}));
  approves({8, 9});
  secretOf(8);

  ASSERT_FALSE(client.startLogin(false));
  EXPECT_EQ(loginCopy(), (loginState{loginPhase::waiting, "K7QX-M2PD", "https://relay.example/device?code=K7QX-M2PD", "", false}));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://relay.example/device?code=K7QX-M2PD"}));
  auto start = http.requests().front();
  EXPECT_EQ(start.body, R"({"device":"Windows · DESKTOP-张伟"})");
  EXPECT_EQ(start.headers.size(), 2u);  // no token: the flow starts signed out

  runTasks();
  EXPECT_EQ(loginCopy(), (loginState{loginPhase::done, "", "", "", false}));
  // Only the first id, 8, is bound, and its secret is fetched with the new token.
  EXPECT_EQ(store.load(), (session{"app-new", "sk-secret-8", 8}));
  EXPECT_EQ(http.count("POST /api/app/device/poll"), 2);
  EXPECT_EQ(http.count("GET /api/app/keys/9/secret"), 0);
  EXPECT_EQ(http.requests().back().headers.back(), (httpHeader{"X-App-Token", "app-new"}));
}

// Each case scripts the poll and names the final error and the number of polls. A zero lifetime
// ends before any poll. Expired, in any status, gets the fixed expiry text. A 401 gets the
// session-expired text. An approval without keys or token is rejected. A failed secret fetch keeps
// the relay's message.
TEST_F(Login, FlowsEndInTheirErrors) {
  struct {
    const char* name;
    std::int64_t expiresIn;
    std::function<void(Login&)> script;
    std::string error;
    int polls;
  } cases[] = {
      {"no lifetime", 0, [](Login&) {}, "授权已过期，请重新操作", 0},
      {"relay says expired", 600, [](Login& t) { t.http.on("POST /api/app/device/poll", 200, t.fail("expired")); },
       "授权已过期，请重新操作", 1},
      {"relay says expired with an error status", 600,
       [](Login& t) { t.http.on("POST /api/app/device/poll", 410, t.fail("expired")); }, "授权已过期，请重新操作", 1},
      {"other failures are retried until the deadline", 5,
       [](Login& t) {
         // Neither the HTML 502 nor the 503 envelope ends the flow. Polling repeats until the
         // 5-second lifetime runs out on the auto-advancing clock, 5 polls in all.
         t.http.on("POST /api/app/device/poll", 502, "<html>busy</html>");
         t.http.on("POST /api/app/device/poll", 503, t.fail("服务器繁忙"));
       },
       "授权已过期，请重新操作", 5},
      {"refused in the browser", 600, [](Login& t) { t.http.on("POST /api/app/device/poll", 200, t.fail("用户拒绝了授权")); },
       "用户拒绝了授权", 1},
      {"token rejected while polling", 600, [](Login& t) { t.http.on("POST /api/app/device/poll", 401, ""); },
       "登录已失效，请重新登录", 1},
      {"approved without keys", 600, [](Login& t) { t.approves(json::array()); }, "授权结果异常，请重新登录", 1},
      {"approved without token", 600, [](Login& t) { t.approves({1}, ""); }, "授权结果异常，请重新登录", 1},
      {"key secret refused", 600,
       [](Login& t) {
         t.approves({4});
         t.http.on("GET /api/app/keys/4/secret", 403, t.fail("无权访问这个令牌"));
       },
       "无权访问这个令牌", 1},
  };
  for (const auto& c : cases) {
    // Each case starts with fresh routes and an empty request log.
    http.reset();
    flowStarts(c.expiresIn);
    c.script(*this);
    ASSERT_FALSE(client.startLogin(false)) << c.name;
    runTasks();
    // On error the user code and URL are cleared and only the message remains.
    EXPECT_EQ(loginCopy(), (loginState{loginPhase::error, "", "", c.error, false})) << c.name;
    EXPECT_EQ(http.count("POST /api/app/device/poll"), c.polls) << c.name;
  }
}

TEST_F(Login, FailedBindKeepsTheTokenOnlyForThisRun) {
  flowStarts(600);
  approves({4});
  // A 200 reply that is not JSON is the malformed-reply case.
  http.on("GET /api/app/keys/4/secret", 200, "<html>oops</html>");
  ASSERT_FALSE(client.startLogin(false));
  runTasks();
  EXPECT_EQ(loginCopy().Error, "中转站返回异常（HTTP 200）");
  // The store holds the new token and key 4 with an empty secret.
  EXPECT_EQ(store.load(), (session{"app-new", "", 4}));
  // A second store over the same file sees nothing, so the failed bind wrote nothing to disk.
  EXPECT_EQ(sessionStore(protector, [this] { return box.localAppData / "session.bin"; }).load(), std::nullopt);
}

TEST_F(Login, AddModeNeedsASessionAndStoresNothing) {
  flowStarts(600, "ADD1-0001");
  // Add mode without a session fails before any request and leaves the phase idle.
  EXPECT_TRUE(client.startLogin(true).is(errSessionExpired));
  EXPECT_TRUE(http.requests().empty());
  EXPECT_EQ(loginCopy().Phase, loginPhase::idle);

  signIn(7);
  approves({7, 12}, "another-token");
  ASSERT_FALSE(client.startLogin(true));
  // The add flow's start request carries the current session's token.
  EXPECT_EQ(http.requests().front().headers.back(), (httpHeader{"X-App-Token", "app-token"}));
  EXPECT_TRUE(loginCopy().Add);
  runTasks();
  // A finished add keeps its user code and Add flag.
  EXPECT_EQ(loginCopy(), (loginState{loginPhase::done, "ADD1-0001", "", "", true}));
  // The session is unchanged: the approval's token and keys are not stored, and key 12's secret is
  // never fetched.
  EXPECT_EQ(store.load(), (session{"app-token", "sk-key", 7}));
  EXPECT_EQ(http.count("GET /api/app/keys/12/secret"), 0);
}

TEST_F(Login, AddModeExpiryKeepsTheAddFlag) {
  signIn();
  flowStarts(0, "ADD2-0002");
  ASSERT_FALSE(client.startLogin(true));
  runTasks();
  EXPECT_EQ(loginCopy(), (loginState{loginPhase::error, "", "", "授权已过期，请重新操作", true}));
}

TEST_F(Login, AReplacedFlowStaysSilent) {
  flowStarts(600, "OLD1-0001");
  ASSERT_FALSE(client.startLogin(false));
  // The old flow's poll task is set aside to run after the new flow has started.
  auto oldFlow = std::move(tasks);
  // A moved-from vector has unspecified contents, so it is cleared before new tasks are queued.
  tasks.clear();

  http.reset();
  flowStarts(600, "NEW2-0002");
  http.on("POST /api/app/device/poll", 200, ok({{"status", "pending"}}));
  ASSERT_FALSE(client.startLogin(false));

  // The old flow's task wakes after the new flow began: it ends without polling or writing.
  for (auto& t : oldFlow) t();
  // No poll is made, and the new flow's code and phase are untouched.
  EXPECT_EQ(http.count("POST /api/app/device/poll"), 0);
  EXPECT_EQ(loginCopy().UserCode, "NEW2-0002");
  EXPECT_EQ(loginCopy().Phase, loginPhase::waiting);
}

// While the old flow's poll is on the wire, the user asks for a new code; then the old one's
// answer comes back. Whatever it says, it must neither sign in nor write over the new flow.
class replacingHttp final : public httpClient {
 public:
  // answer_ is the raw body returned for the old flow's single poll.
  explicit replacingHttp(std::string answer) : answer_(std::move(answer)) {}
  // Counts the poll, then starts a newer flow before the reply is returned, so the answer reaches
  // a flow that is no longer current.
  httpResult send(const httpRequest& r) override {
    ++polls;
    EXPECT_TRUE(r.url.ends_with("/api/app/device/poll"));
    beginLoginFlow("NEW2-0002", "https://relay.example/device?code=NEW2-0002", false);
    httpResult result;
    result.response = {200, {}, answer_, false};
    return result;
  }
  // Polls sent through this transport; each test expects exactly one.
  int polls = 0;

 private:
  std::string answer_;
};

TEST_F(Login, AFlowOvertakenWhilePollingDoesNotWrite) {
  // The three answers are an approval, an expiry and an approval without a token; none of them may
  // change the state or the store.
  for (std::string answer : {R"({"success":true,"data":{"status":"approved","app_token":"old","token_ids":[1]}})",
                             R"({"success":false,"message":"expired"})",
                             R"({"success":true,"data":{"status":"approved"}})"}) {
    replacingHttp replacing(answer);
    // A client over the replacing transport, with no opener, host lookup or task runner, so
    // pollLogin is called directly.
    relayClient old({&replacing, &store, "https://relay.example", &clock, nullptr, nullptr, nullptr});
    // The old flow's id, taken before the poll so the newer flow started in send replaces it.
    std::uint64_t flow = beginLoginFlow("OLD1-0001", "https://relay.example/device?code=OLD1-0001", false);
    old.pollLogin("dev-OLD1-0001", "OLD1-0001", 600, false, flow, store.mark());
    EXPECT_EQ(replacing.polls, 1) << answer;
    EXPECT_EQ(loginCopy(), (loginState{loginPhase::waiting, "NEW2-0002", "https://relay.example/device?code=NEW2-0002", "", false}))
        << answer;
    // Nothing was signed in.
    EXPECT_EQ(store.load(), std::nullopt) << answer;
  }
}

// Signing out while offline still resets loginState and removes the session file. The logout
// request is still tried once.
TEST_F(Login, SignOutOfflineSilencesTheFlowAndRemovesTheSession) {
  signIn();
  flowStarts(600, "ADD3-0003");
  ASSERT_FALSE(client.startLogin(true));
  http.offline = true;
  client.logout();
  EXPECT_EQ(loginCopy(), loginState());
  EXPECT_FALSE(fs::exists(box.localAppData / "session.bin"));
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_EQ(http.count("POST /api/app/logout"), 1);

  runTasks();  // the waiting flow wakes after the sign-out
  EXPECT_EQ(loginCopy(), loginState());
}

TEST_F(Login, NumbersThatAreNoIdsAreNeverUsed) {
  // 1.9 is no key id: the approval cannot be read, and the poll goes on until the flow expires.
  flowStarts(3);
  http.on("POST /api/app/device/poll", 200,
          R"({"success":true,"data":{"status":"approved","app_token":"t","token_ids":[1.9,2]}})");
  ASSERT_FALSE(client.startLogin(false));
  runTasks();
  EXPECT_EQ(loginCopy().Error, "授权已过期，请重新操作");
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_EQ(http.count("GET /api/app/keys/1/secret"), 0);

  // A lifetime no clock can hold.
  http.reset();
  // An expires_in of 1e300 cannot be held as a duration, so the start reply counts as malformed.
  http.on("POST /api/app/device/start", 200,
          R"({"success":true,"data":{"device_code":"d","user_code":"U","verify_url":"https://relay.example/d","expires_in":1e300}})");
  EXPECT_EQ(client.startLogin(false).text(), "中转站返回异常（HTTP 200）");
  // No poll task is queued for a rejected start.
  EXPECT_TRUE(tasks.empty());
}

TEST_F(Login, UnreadableHostNameStillStarts) {
  // With no host name, the device name ends after the separator and the flow still starts.
  host.reset();
  flowStarts(0);
  ASSERT_FALSE(client.startLogin(false));
  EXPECT_EQ(http.requests().front().body, R"({"device":"Windows · "})");
}

TEST_F(Login, FailedStartLeavesTheStateAlone) {
  // An earlier error is left in the state to show that a failed start does not overwrite it.
  setLogin(loginPhase::error, "", "", "授权已过期，请重新操作", false);
  http.on("POST /api/app/device/start", 500, fail("设备过多"));
  EXPECT_EQ(client.startLogin(false).text(), "设备过多");
  EXPECT_EQ(loginCopy().Error, "授权已过期，请重新操作");
  EXPECT_TRUE(tasks.empty());
  // Nothing was queued and no URL was opened.
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace veltrania
