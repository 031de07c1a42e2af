// The relay client through Windows' real HTTP stack, against the relay simulator on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/state.h"
#include "relay/relay.h"
#include "tests/support/sandbox.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"

namespace veltrania {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class RelayOverWinHttp : public ::testing::Test {
 public:
  testing::sandbox box;
  testing::relaySim sim;
  std::unique_ptr<httpClient> http = makeSystemHttp({});
  sessionStore store{systemProtector(), [this] { return box.localAppData / "session.bin"; }};
  std::vector<std::string> opened;
  std::mutex openedMu;
  relayClient client{{http.get(), &store, sim.origin(), &systemClock(),
                      [this](const std::string& url) {
                        std::lock_guard lock(openedMu);
                        opened.push_back(url);
                      },
                      computerName, [this](std::function<void()> t) { tasks.emplace_back(std::move(t)); }}};
  std::vector<std::thread> tasks;

  void SetUp() override { setLogin(loginPhase::idle, "", "", "", false); }
  void TearDown() override {
    endLoginFlows();
    for (auto& t : tasks) t.join();
  }

  // The keys of the simulator's first user, as it lists them.
  json firstUser() { return sim.control("GET", "/_sim/state")["users"][0]; }

  // Signs in for real: a device flow approved through the control API.
  void signIn(const json& tokenIds) {
    ASSERT_FALSE(client.startLogin(false));
    sim.control("POST", "/_sim/flows/approve", {{"user_code", loginCopy().UserCode}, {"token_ids", tokenIds}});
    ASSERT_TRUE(testing::waitFor([] { return loginCopy().Phase != loginPhase::waiting; }));
    ASSERT_EQ(loginCopy().Phase, loginPhase::done) << loginCopy().Error;
  }
};

json headerMap(const json& request) {
  json lower = json::object();
  for (auto& [name, value] : request["headers"].items()) {
    std::string n = name;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    lower[n] = value;
  }
  return lower;
}

TEST_F(RelayOverWinHttp, SignInBindsTheFirstApprovedKeyAndSendsExactlyOurHeaders) {
  json user = firstUser();
  std::int64_t first = user["keys"][0]["id"], second = user["keys"][1]["id"];
  signIn(json::array({first, second}));

  auto s = store.load();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->TokenID, first);
  EXPECT_EQ(s->APIKey, user["keys"][0]["secret"]);
  {
    std::lock_guard lock(openedMu);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with(sim.origin() + "/device?code="));
  }

  auto log = sim.requests();
  ASSERT_GE(log.size(), 3u);
  json start = log[0];
  EXPECT_EQ(start["method"], "POST");
  EXPECT_EQ(start["path"], "/api/app/device/start");
  json h = headerMap(start);
  EXPECT_EQ(h["content-type"], "application/json");
  EXPECT_EQ(h["user-agent"], "Veltrania-Helper/1.0");
  EXPECT_FALSE(h.contains("x-app-token"));  // absent, not empty
  EXPECT_EQ(json::parse(start["body"].get<std::string>())["device"], "Windows · " + computerName().value_or(""));

  json secret = log.back();
  EXPECT_EQ(secret["method"], "GET");
  EXPECT_EQ(secret["path"], "/api/app/keys/" + std::to_string(first) + "/secret");
  EXPECT_EQ(headerMap(secret)["content-type"], "application/json");
  EXPECT_EQ(headerMap(secret)["x-app-token"], s->AppToken);
  EXPECT_EQ(secret.value("body", ""), "");
}

TEST_F(RelayOverWinHttp, AccountSortsGroupsAndMarksTheBoundKey) {
  json user = firstUser();
  std::int64_t second = user["keys"][1]["id"];
  signIn(json::array({second}));
  accountResult r = client.fetchAccount();
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.account->Me.Username, user["username"]);
  ASSERT_FALSE(r.account->Groups.empty());
  EXPECT_EQ(r.account->Groups.front().Name, "auto");
  for (std::size_t i = 2; i < r.account->Groups.size(); ++i) {
    EXPECT_LT(r.account->Groups[i - 1].Name, r.account->Groups[i].Name);
  }
  int bound = 0;
  for (const auto& k : r.account->Keys) {
    bound += k.Bound;
    EXPECT_EQ(k.Bound, k.ID == second);
  }
  EXPECT_EQ(bound, 1);

  // The simulator's groups carry a ratio, none, and null: only a number is a multiplier.
  json state = sim.control("GET", "/_sim/state");
  for (const auto& g : state["groups"]) {
    auto it = std::find_if(r.account->Groups.begin(), r.account->Groups.end(),
                           [&](const appGroup& a) { return a.Name == g["name"]; });
    ASSERT_NE(it, r.account->Groups.end());
    EXPECT_EQ(it->Ratio.has_value(), g.contains("ratio") && g["ratio"].is_number()) << it->Name;
  }

  ASSERT_FALSE(client.setKeyGroup(second, "vip"));
  r = client.fetchAccount();
  for (const auto& k : r.account->Keys) {
    if (k.ID == second) {
      EXPECT_EQ(k.Group, "vip");
    }
  }
}

TEST_F(RelayOverWinHttp, RepliesAndFaults) {
  json user = firstUser();
  signIn(json::array({user["keys"][0]["id"]}));
  struct {
    const char* name;
    json fault;
    std::optional<std::string> error;  // none: success
  } cases[] = {
      {"envelope on 500", {{"kind", "envelope"}, {"status", 500}, {"message", "余额不足"}}, "余额不足"},
      {"HTML on 502", {{"kind", "html"}, {"status", 502}}, "中转站返回异常（HTTP 502）"},
      {"success without data", {{"kind", "no-data"}}, std::nullopt},
      {"failure without message", {{"kind", "raw"}, {"status", 200}, {"content_type", "application/json"},
                                   {"body", R"({"success":false})"}},
       ""},
  };
  for (const auto& c : cases) {
    json f = c.fault;
    f["method"] = "GET";
    f["path"] = "/api/app/me";
    f["times"] = 1;
    sim.fault(f);
    std::string username = "untouched";
    error e = client.call("GET", "/api/app/me", std::nullopt, [&](const json& d) { username = d.at("username"); });
    if (c.error) {
      EXPECT_TRUE(e) << c.name;
      EXPECT_EQ(e.text(), *c.error) << c.name;
    } else {
      EXPECT_FALSE(e) << c.name << ": " << e.text();
      EXPECT_EQ(username, "untouched") << c.name;
    }
    EXPECT_TRUE(store.load().has_value()) << c.name;
  }

  sim.fault({{"method", "GET"}, {"path", "/api/app/me"}, {"kind", "drop"}, {"times", 1}});
  EXPECT_TRUE(client.call("GET", "/api/app/me", std::nullopt, nullptr).text().starts_with("连接中转站失败："));

  // A 401 signs out even though its body is an envelope with a message of its own.
  sim.fault({{"method", "GET"}, {"path", "/api/app/me"}, {"kind", "envelope"}, {"status", 401},
             {"message", "令牌已吊销"}, {"times", 1}});
  error e = client.call("GET", "/api/app/me", std::nullopt, nullptr);
  EXPECT_TRUE(e.is(errSessionExpired));
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_FALSE(fs::exists(box.localAppData / "session.bin"));
}

// Each WinHTTP time-out covers one operation; a reply that trickles in keeps every single one
// short, so only a limit on the whole exchange ends it.
TEST_F(RelayOverWinHttp, TheWholeExchangeHasATimeLimit) {
  auto quick = makeSystemHttp({.total = 1s});
  relayClient impatient({quick.get(), &store, sim.origin(), &systemClock(), nullptr, computerName, nullptr});
  struct {
    const char* name;
    json fault;
  } cases[] = {
      {"a late reply", {{"kind", "delay"}, {"delay_ms", 4000}}},
      {"a body that drips", {{"kind", "drip"}, {"drip_ms", 100}}},
      {"a head that drips", {{"kind", "drip"}, {"drip_ms", 100}, {"drip_head", true}}},
  };
  for (const auto& c : cases) {
    json f = c.fault;
    f["path"] = "/api/app/me";
    f["times"] = 1;
    sim.fault(f);
    auto began = std::chrono::steady_clock::now();
    error e = impatient.call("GET", "/api/app/me", std::nullopt, nullptr);
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(e.text(), "连接中转站失败：请求超时") << c.name;
    EXPECT_LT(took, 3s) << c.name;
  }
}

TEST_F(RelayOverWinHttp, ProxySettingsAreHonoured) {
  json user = firstUser();
  signIn(json::array({user["keys"][0]["id"]}));
  // The simulator plays the proxy: a host name nobody can resolve reaches it only through one.
  relayClient proxied({http.get(), &store, "http://relay.test", &systemClock(), nullptr, computerName, nullptr});
  box.setEnv("HTTP_PROXY", sim.origin());
  std::string username;
  error e = proxied.call("GET", "/api/app/me", std::nullopt, [&](const json& d) { username = d.at("username"); });
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(username, user["username"]);
  json last = sim.requests().back();
  EXPECT_EQ(last["proxied"], true);
  EXPECT_EQ(headerMap(last)["host"], "relay.test");

  box.setEnv("NO_PROXY", "example.com,.test");
  std::size_t before = sim.requests().size();
  EXPECT_TRUE(proxied.call("GET", "/api/app/me", std::nullopt, nullptr).text().starts_with("连接中转站失败："));
  EXPECT_EQ(sim.requests().size(), before);
}

TEST_F(RelayOverWinHttp, RedirectsAreFollowedUpToTen) {
  json user = firstUser();
  signIn(json::array({user["keys"][0]["id"]}));
  sim.fault({{"path", "/api/app/old-me"}, {"kind", "raw"}, {"status", 302}, {"headers", {{"Location", "/api/app/me"}}}});
  std::string username;
  error e = client.call("GET", "/api/app/old-me", std::nullopt, [&](const json& d) { username = d.at("username"); });
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(username, user["username"]);
  EXPECT_EQ(headerMap(sim.requests().back())["x-app-token"], store.load()->AppToken);

  sim.control("DELETE", "/_sim/requests");
  sim.fault({{"path", "/api/app/loop"}, {"kind", "raw"}, {"status", 307}, {"headers", {{"Location", "loop"}}}});
  e = client.call("POST", "/api/app/loop", relayFields{{"group", "vip"}}, nullptr);
  EXPECT_TRUE(e.text().starts_with("连接中转站失败：")) << e.text();
  auto log = sim.requests();
  EXPECT_EQ(log.size(), 11u);  // the request and ten redirects
  EXPECT_EQ(log.back()["method"], "POST");  // 307 keeps the method and the body
  EXPECT_EQ(log.back()["body"], R"({"group":"vip"})");
}

TEST_F(RelayOverWinHttp, OversizedRepliesAreRefusedButA401StaysA401) {
  json user = firstUser();
  signIn(json::array({user["keys"][0]["id"]}));
  auto small = makeSystemHttp({.maxBody = 1024});
  relayClient capped({small.get(), &store, sim.origin(), &systemClock(), nullptr, computerName, nullptr});
  std::string big = R"({"success":true,"data":")" + std::string(4096, 'x') + R"("})";
  sim.fault({{"path", "/api/app/me"}, {"kind", "raw"}, {"content_type", "application/json"}, {"body", big}, {"times", 1}});
  error e = capped.call("GET", "/api/app/me", std::nullopt, nullptr);
  EXPECT_EQ(e.text(), "连接中转站失败：服务器的回应过大");
  EXPECT_TRUE(store.load().has_value());
  // The relay's replies are kilobytes: the process's own limit is a mebibyte.
  std::string huge = R"({"success":true,"data":[)" + std::string((1u << 20) - 24, '0') + "]}";
  sim.fault(
      {{"path", "/api/app/me"}, {"kind", "raw"}, {"content_type", "application/json"}, {"body", huge}, {"times", 1}});
  EXPECT_EQ(client.call("GET", "/api/app/me", std::nullopt, nullptr).text(), "连接中转站失败：服务器的回应过大");

  sim.fault({{"path", "/api/app/me"}, {"kind", "raw"}, {"status", 401}, {"content_type", "text/html"},
             {"body", std::string(4096, 'x')}, {"times", 1}});
  e = capped.call("GET", "/api/app/me", std::nullopt, nullptr);
  EXPECT_TRUE(e.is(errSessionExpired)) << e.text();
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_FALSE(fs::exists(box.localAppData / "session.bin"));
}

// The app token and an API key go only where they were sent; a redirect to another origin (here
// "localhost" for "127.0.0.1": the same machine, another host by name) arrives without them.
TEST_F(RelayOverWinHttp, CredentialsStayWithTheirOrigin) {
  std::string home = sim.origin();
  std::string away = "http://localhost:" + home.substr(home.rfind(':') + 1);
  auto redirect = [&](const std::string& path, const std::string& location) {
    sim.fault({{"path", path}, {"kind", "raw"}, {"status", 302}, {"headers", {{"Location", location}}}});
  };
  redirect("/hop/same", "/landing/same");
  redirect("/hop/away", away + "/landing/away");
  redirect("/hop/out", away + "/hop/back");
  redirect("/hop/back", home + "/landing/home");
  struct {
    const char* start;
    const char* landing;
    bool kept;
  } cases[] = {
      {"/hop/same", "/landing/same", true},
      {"/hop/away", "/landing/away", false},
      {"/hop/out", "/landing/home", true},  // back where they belong
  };
  for (const auto& c : cases) {
    sim.control("DELETE", "/_sim/requests");
    httpRequest r{"GET", home + c.start, {{"X-App-Token", "app-1"}, {"Authorization", "Bearer sk-1"}}, std::nullopt};
    httpResult got = http->send(r);
    ASSERT_FALSE(got.err) << c.start << ": " << got.err.text();
    json last = sim.requests().back();
    ASSERT_EQ(last["path"], c.landing) << c.start;
    json h = headerMap(last);
    EXPECT_EQ(h.contains("x-app-token"), c.kept) << c.start;
    EXPECT_EQ(h.contains("authorization"), c.kept) << c.start;
  }
  EXPECT_EQ(headerMap(sim.requests().front())["x-app-token"], "app-1");  // the hop before

  // What a request submits stays with its origin too: the other host gets nothing, not even the
  // request without its body.
  auto redirect307 = [&](const std::string& path, const std::string& location) {
    sim.fault({{"path", path}, {"kind", "raw"}, {"status", 307}, {"headers", {{"Location", location}}}});
  };
  redirect307("/hop/post-away", away + "/landing/post-away");
  redirect307("/hop/post-same", "/landing/post-same");
  for (bool same : {false, true}) {
    sim.control("DELETE", "/_sim/requests");
    httpRequest r{"POST",
                  home + (same ? "/hop/post-same" : "/hop/post-away"),
                  {{"X-App-Token", "app-1"}},
                  R"({"device_code":"dc-1"})"};
    httpResult got = http->send(r);
    auto log = sim.requests();
    if (same) {
      ASSERT_FALSE(got.err) << got.err.text();
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log.back()["path"], "/landing/post-same");
      EXPECT_EQ(log.back()["body"], R"({"device_code":"dc-1"})");
      EXPECT_EQ(got.response.url, home + "/landing/post-same");
    } else {
      EXPECT_EQ(got.err.text(), "服务器要求把提交的内容转到另一个网站，已拒绝");
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log.back()["path"], "/hop/post-away");
    }
  }

  // A 401 from the other host never saw the app token: the user stays signed in.
  json user = firstUser();
  signIn(json::array({user["keys"][0]["id"]}));
  redirect("/api/app/moved", away + "/landing/refused");
  sim.fault({{"path", "/landing/refused"},
             {"kind", "raw"},
             {"status", 401},
             {"content_type", "text/html"},
             {"body", "<html>401</html>"}});
  EXPECT_EQ(client.call("GET", "/api/app/moved", std::nullopt, nullptr).text(), "中转站返回异常（HTTP 401）");
  EXPECT_TRUE(store.load().has_value());
}

TEST_F(RelayOverWinHttp, ProxyCredentialsGoToTheProxy) {
  json user = firstUser();
  signIn(json::array({user["keys"][0]["id"]}));
  relayClient proxied({http.get(), &store, "http://relay.test", &systemClock(), nullptr, computerName, nullptr});
  sim.control("POST", "/_sim/config", {{"proxy_auth", "me@corp:pa ss"}});
  std::string hostPort = sim.origin().substr(std::string("http://").size());
  struct {
    std::string proxy;
    std::optional<std::string> error;
  } cases[] = {
      {"http://me%40corp:pa%20ss@" + hostPort, std::nullopt},
      {"http://me%40corp:wrong@" + hostPort, "连接中转站失败：代理服务器需要身份验证"},
      {"http://" + hostPort, "连接中转站失败：代理服务器需要身份验证"},
  };
  for (const auto& c : cases) {
    box.setEnv("HTTP_PROXY", c.proxy);
    error e = proxied.call("GET", "/api/app/me", std::nullopt, nullptr);
    if (c.error) {
      EXPECT_EQ(e.text(), *c.error) << c.proxy;
    } else {
      EXPECT_FALSE(e) << c.proxy << ": " << e.text();
      EXPECT_EQ(sim.requests().back()["proxied"], true);
    }
    EXPECT_TRUE(store.load().has_value()) << c.proxy;
  }
}

TEST_F(RelayOverWinHttp, FlowEndings) {
  // A lifetime of 0 ends at once, without a single poll.
  sim.control("POST", "/_sim/config", {{"expires_in", 0}});
  ASSERT_FALSE(client.startLogin(false));
  ASSERT_TRUE(testing::waitFor([] { return loginCopy().Phase == loginPhase::error; }));
  EXPECT_EQ(loginCopy().Error, "授权已过期，请重新操作");
  for (const auto& r : sim.requests()) EXPECT_NE(r["path"], "/api/app/device/poll");

  // The relay's "expired" ends the flow; a newer flow replaces a waiting one, which then stays
  // silent.
  sim.control("POST", "/_sim/config", {{"expires_in", 600}});
  ASSERT_FALSE(client.startLogin(false));
  std::string older = loginCopy().UserCode;
  ASSERT_FALSE(client.startLogin(false));
  std::string newer = loginCopy().UserCode;
  sim.control("POST", "/_sim/flows/expire", {{"user_code", older}});
  sim.control("POST", "/_sim/flows/expire", {{"user_code", newer}});
  ASSERT_TRUE(testing::waitFor([] { return loginCopy().Phase == loginPhase::error; }));
  EXPECT_EQ(loginCopy().Error, "授权已过期，请重新操作");
  std::this_thread::sleep_for(1500ms);  // the older flow's next poll comes and goes
  EXPECT_EQ(loginCopy().Error, "授权已过期，请重新操作");
}

TEST_F(RelayOverWinHttp, AddModeAttachesKeysAndStoresNothing) {
  json user = firstUser();
  signIn(json::array({user["keys"][0]["id"]}));
  session before = *store.load();
  ASSERT_FALSE(client.startLogin(true));
  std::string code = loginCopy().UserCode;
  EXPECT_TRUE(loginCopy().Add);
  sim.control("POST", "/_sim/flows/approve", {{"user_code", code}, {"token_ids", json::array({user["keys"][1]["id"]})}});
  ASSERT_TRUE(testing::waitFor([] { return loginCopy().Phase == loginPhase::done; }));
  EXPECT_EQ(loginCopy(), (loginState{loginPhase::done, code, "", "", true}));
  EXPECT_EQ(store.load(), before);
  accountResult r = client.fetchAccount();
  ASSERT_TRUE(r.account);
  EXPECT_EQ(r.account->Keys.size(), 2u);
}

TEST_F(RelayOverWinHttp, SignOutWorksOffline) {
  json user = firstUser();
  signIn(json::array({user["keys"][0]["id"]}));
  relayClient offline({http.get(), &store, "http://127.0.0.1:9", &systemClock(), nullptr, computerName, nullptr});
  offline.logout();
  EXPECT_EQ(loginCopy(), loginState());
  EXPECT_FALSE(fs::exists(box.localAppData / "session.bin"));
  EXPECT_EQ(store.load(), std::nullopt);
}

}  // namespace
}  // namespace veltrania
