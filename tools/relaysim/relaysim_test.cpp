// The relay as the helper sees it: device sign-in in both modes, the browser page, the 401
// rules, the account replies, the model list by key, and state replaced and reset.
#include <regex>
#include <set>

#include "tools/relaysim/relaysim_fixture.h"

namespace veltrania::relaysim::testing {
namespace {

// --- Device sign-in --------------------------------------------------------------------------

using RelaysimDeviceFlow = simTest;

TEST_F(RelaysimDeviceFlow, SignInIssuesANewTokenForTheApprovedKeys) {
  json flow = startFlow();
  std::string code = flow["user_code"];
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-Z2-9]{4}-[A-Z2-9]{4}"))) << code;
  EXPECT_EQ(flow["verify_url"], sim.origin() + "/device?code=" + code);
  EXPECT_EQ(flow["expires_in"], 600);
  EXPECT_EQ(poll(flow["device_code"]).body["data"], (json{{"status", "pending"}}));

  control("POST", "flows/approve", {{"user_code", code}, {"token_ids", {1003, 1001}}});
  reply approved = poll(flow["device_code"]);
  ASSERT_EQ(approved.body["success"], true) << approved.text;
  std::string token = approved.body["data"]["app_token"];
  EXPECT_EQ(approved.body["data"]["status"], "approved");
  EXPECT_EQ(approved.body["data"]["token_ids"], json({1003, 1001}));
  EXPECT_NE(token, demoToken);

  // The new token sees exactly the approved keys, in the account's order, and a fetched secret
  // becomes the bound key.
  EXPECT_EQ(keyIds(token), (std::vector<std::int64_t>{1001, 1003}));
  EXPECT_EQ(app("GET", "/api/app/keys/1003/secret", "", token).body["data"]["api_key"], secretOf(1003));
  json listed = app("GET", "/api/app/keys", "", token).body["data"];
  for (const auto& k : listed) EXPECT_EQ(k["bound"], k["id"] == 1003);

  json flows = control("GET", "flows");
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0]["add"], false);
  EXPECT_EQ(flows[0]["user"], "demo");
  EXPECT_EQ(flows[0]["status"], "approved");
}

TEST_F(RelaysimDeviceFlow, AddModeAttachesTheKeysToTheTokenThatStartedIt) {
  std::string token = signIn({1001});
  json flow = startFlow(token);
  json listed = control("GET", "flows");
  EXPECT_EQ(listed.back()["add"], true);
  EXPECT_EQ(listed.back()["user"], "demo");

  // An add-mode flow belongs to its account; approving it for another is refused.
  reply other = call("POST", "/_sim/flows/approve", json{{"user", "alice"}}.dump());
  EXPECT_EQ(other.status, 409) << other.text;

  control("POST", "flows/approve", {{"device_code", flow["device_code"]}, {"token_ids", {1004, 1002}}});
  reply approved = poll(flow["device_code"], token);
  EXPECT_EQ(approved.body["data"], (json{{"status", "approved"}, {"app_token", token}, {"token_ids", {1004, 1002}}}));
  EXPECT_EQ(keyIds(token), (std::vector<std::int64_t>{1001, 1002, 1004}));
  EXPECT_EQ(keyIds(demoToken), (std::vector<std::int64_t>{1001, 1002, 1003}));  // other tokens keep theirs
}

TEST_F(RelaysimDeviceFlow, FlowsThatEndWithoutApprovalFailWithTheirMessage) {
  struct endCase {
    const char* control;  // what settles the flow, if anything
    std::string polled;   // the device code polled instead of the flow's own, when set
    const char* message;
  };
  const endCase cases[] = {
      {"flows/deny", "", "用户拒绝了授权"},
      {"flows/expire", "", "expired"},
      {nullptr, "no-such-code", "expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control ? c.control : c.polled);
    std::string dc = startFlow()["device_code"];
    if (c.control) control("POST", c.control, {{"device_code", dc}});
    reply r = poll(c.polled.empty() ? dc : c.polled);
    EXPECT_EQ(r.body["success"], false) << r.text;
    EXPECT_EQ(r.body["message"], c.message);
  }
}

TEST_F(RelaysimDeviceFlow, ZeroLifetimeExpiresAtOnceAndSettledFlowsCannotBeApproved) {
  EXPECT_EQ(control("POST", "config", {{"expires_in", 0}}), (json{{"expires_in", 0}, {"proxy_auth", ""}}));
  json flow = startFlow();
  EXPECT_EQ(flow["expires_in"], 0);
  EXPECT_EQ(poll(flow["device_code"]).body["message"], "expired");
  EXPECT_EQ(control("GET", "flows")[0]["status"], "expired");
  reply late = call("POST", "/_sim/flows/approve", json{{"device_code", flow["device_code"]}}.dump());
  EXPECT_EQ(late.status, 409) << late.text;

  control("POST", "reset");
  EXPECT_EQ(startFlow()["expires_in"], 600);
}

// --- The approval page in the browser --------------------------------------------------------

using RelaysimDevicePage = simTest;

TEST_F(RelaysimDevicePage, ShowsTheCodeAndApprovesTickedKeysInPageOrderWithANewOne) {
  json flow = startFlow();
  std::string code = flow["user_code"];
  reply page = call("GET", "/device?code=" + code);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  for (const char* part : {code.c_str(), "确认授权", "新建令牌", "Codex 主力", "formaction=\"/device/deny\""})
    EXPECT_NE(page.text.find(part), std::string::npos) << part;
  // The disabled key is shown but cannot be ticked.
  EXPECT_NE(page.text.find("value=\"1006\" disabled"), std::string::npos);

  // Ticked in reverse; the page order wins, and the new key comes last.
  reply done = call("POST", "/device/confirm",
                    "code=" + code + "&user=demo&key=1003&key=1001&new_key=1&new_key_name=%E7%AC%94%E8%AE%B0%E6%9C%AC",
                    {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(done.status, 200);
  EXPECT_NE(done.text.find("授权成功"), std::string::npos);
  EXPECT_EQ(poll(flow["device_code"]).body["data"]["token_ids"], json({1001, 1003, 2002}));
  json state = control("GET", "state");
  const json& created = state["users"][0]["keys"].back();
  EXPECT_EQ(created["id"], 2002);
  EXPECT_EQ(created["name"], "笔记本");
  EXPECT_EQ(created["group"], "");

  EXPECT_NE(call("GET", "/device?code=" + code).text.find("已经授权"), std::string::npos);
}

TEST_F(RelaysimDevicePage, DenyAndCodesThatCannotBeApproved) {
  std::string denied = startFlow()["user_code"];
  std::string dc = startFlow()["device_code"];
  std::string expired = control("POST", "flows/expire", {{"device_code", dc}})["user_code"];
  reply deny = call("POST", "/device/deny", "code=" + denied, {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_NE(deny.text.find("已拒绝授权"), std::string::npos);
  EXPECT_EQ(control("GET", "flows")[0]["status"], "denied");

  struct pageCase {
    std::string path;
    int status;
    const char* says;
  };
  const pageCase cases[] = {
      {"/device?code=" + denied, 200, "已拒绝授权"},
      {"/device?code=" + expired, 410, "授权码已过期"},
      {"/device?code=ZZZZ-ZZZZ", 404, "授权码无效"},
      {"/device", 404, "授权码无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    reply r = call("GET", c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.text.find(c.says), std::string::npos);
  }
  // Nothing ticked and no new key: the flow stays pending.
  std::string pending = startFlow()["user_code"];
  reply none =
      call("POST", "/device/confirm", "code=" + pending, {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(control("GET", "flows").back()["status"], "pending");
}

TEST_F(RelaysimDevicePage, ConsolePagesShowTheAccount) {
  reply wallet = call("GET", "/console/wallet");
  EXPECT_EQ(wallet.status, 200);
  EXPECT_NE(wallet.text.find("$25.50"), std::string::npos);
  reply keys = call("GET", "/console/keys");
  EXPECT_EQ(keys.status, 200);
  EXPECT_NE(keys.text.find("VIP 高速"), std::string::npos);
}

// --- Who may call what -----------------------------------------------------------------------

using RelaysimAuth = simTest;

TEST_F(RelaysimAuth, AppPathsAnswer401WithAnEnvelopeWithoutAValidToken) {
  struct target {
    const char* method;
    const char* path;
    const char* body;
    bool open;  // works without a token, still refuses a bad one
  };
  const target targets[] = {
      {"GET", "/api/app/me", "", false},
      {"GET", "/api/app/keys", "", false},
      {"GET", "/api/app/groups", "", false},
      {"GET", "/api/app/keys/1001/secret", "", false},
      {"PUT", "/api/app/keys/1001/group", R"({"group":"vip"})", false},
      {"POST", "/api/app/logout", "", false},
      {"GET", "/api/app/no-such-thing", "", false},
      {"POST", "/api/app/device/start", R"({"device":"Windows · PC"})", true},
      {"POST", "/api/app/device/poll", R"({"device_code":"x"})", true},
  };
  for (const auto& t : targets) {
    for (const char* token : {"", "unknown-token"}) {
      if (t.open && !*token) continue;
      SCOPED_TRACE(std::string(t.method) + " " + t.path + " token=" + token);
      httplib::Headers h;
      if (*token) h.emplace("X-App-Token", token);
      reply r = call(t.method, t.path, t.body, h);
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.body["success"], false) << r.text;
      EXPECT_FALSE(r.body["message"].get<std::string>().empty());
    }
  }
  // A header that is present but empty is not a token either.
  EXPECT_EQ(call("POST", "/api/app/device/start", R"({"device":"x"})", {{"X-App-Token", ""}}).status, 401);
  EXPECT_EQ(app("GET", "/api/app/keys").body["data"][0]["group"], "");  // the refused move did nothing
}

TEST_F(RelaysimAuth, LogoutRevokesTheToken) {
  std::string token = signIn({1001});
  reply out = app("POST", "/api/app/logout", "", token);
  EXPECT_EQ(out.body, (json{{"success", true}, {"message", ""}, {"data", nullptr}}));
  EXPECT_EQ(app("GET", "/api/app/me", "", token).status, 401);
  EXPECT_EQ(app("POST", "/api/app/device/start", R"({"device":"x"})", token).status, 401);
  EXPECT_EQ(app("GET", "/api/app/me").status, 200);  // other tokens stay
}

// --- Account, keys and groups ----------------------------------------------------------------

using RelaysimAccount = simTest;

TEST_F(RelaysimAccount, RepliesCarryTheAccountKeysAndGroupsAsListed) {
  EXPECT_EQ(app("GET", "/api/app/me").body["data"],
            (json{{"username", "demo"}, {"display", "演示用户"}, {"balance", 25.5}, {"used", 4.5}}));

  json keys = app("GET", "/api/app/keys").body["data"];
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1], (json{{"id", 1002},
                           {"name", "VIP 高速"},
                           {"key", "sk-VtD…zX7a"},
                           {"group", "vip"},
                           {"status", 1},
                           {"unlimited", true},
                           {"remain", 0.0},
                           {"used", 1.25},
                           {"bound", false}}));
  EXPECT_EQ(keys[0]["bound"], true);

  // Unsorted, and every shape of ratio: a number, absent, null.
  json groups = app("GET", "/api/app/groups").body["data"];
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"vip", "default", "cheap", "auto", "Beta", "media", "offline"}));
  EXPECT_EQ(groups[0]["ratio"], 1.5);
  EXPECT_FALSE(groups[3].contains("ratio"));
  ASSERT_TRUE(groups[4].contains("ratio"));
  EXPECT_TRUE(groups[4]["ratio"].is_null());
  EXPECT_EQ(groups[4]["desc"], groups[4]["name"]);
}

TEST_F(RelaysimAccount, KeysAnswerOnlyTheirOwnerAndMoveOnlyToKnownGroups) {
  struct keyCase {
    const char* method;
    const char* path;
    const char* body;
    int status;
    bool success;
    const char* message;
  };
  const keyCase cases[] = {
      {"GET", "/api/app/keys/2001/secret", "", 404, false, "令牌不存在"},  // alice's
      {"GET", "/api/app/keys/abc/secret", "", 404, false, "令牌不存在"},
      {"PUT", "/api/app/keys/2001/group", R"({"group":"vip"})", 404, false, "令牌不存在"},
      {"PUT", "/api/app/keys/1001/group", R"({"group":"nope"})", 400, false, "分组不存在：nope"},
      {"PUT", "/api/app/keys/1001/group", "not json", 400, false, "请求格式错误"},
      {"POST", "/api/app/device/start", "{", 400, false, "请求格式错误"},
      {"GET", "/api/app/me/extra", "", 404, false, "接口不存在"},
      {"PUT", "/api/app/keys/1001/group", R"({"group":"cheap"})", 200, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    reply r = app(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["success"], c.success) << r.text;
    EXPECT_EQ(r.body["message"], c.message);
  }
  EXPECT_EQ(app("GET", "/api/app/keys").body["data"][0]["group"], "cheap");
  EXPECT_EQ(control("GET", "state")["users"][1]["keys"][0]["group"], "cheap");  // alice's untouched
}

// --- /v1/models ------------------------------------------------------------------------------

using RelaysimModels = simTest;

std::vector<std::string> modelIds(const reply& r) {
  std::vector<std::string> ids;
  for (const auto& m : r.body["data"]) ids.push_back(m["id"]);
  return ids;
}

TEST_F(RelaysimModels, ListFollowsTheKeysGroup) {
  struct modelCase {
    std::int64_t key;
    std::vector<std::string> ids;
  };
  const std::vector<std::string> defaults = {"gpt-5",  "gpt-5-codex", "gpt-5.1-codex",         "gpt-5.1-codex-mini",
                                             "gpt-4o", "o3",          "text-embedding-3-small"};
  const modelCase cases[] = {
      {1001, defaults},  // group "" is the default group
      {1002, {"gpt-5.2", "gpt-5.1-codex-max", "gpt-5.1-codex", "gpt-5-codex", "gpt-5", "gpt-4o", "o3"}},
      {1004,
       {"gpt-image-1", "dall-e-3", "whisper-1", "tts-1-hd", "gpt-4o-mini-tts", "gpt-4o-transcribe", "gpt-realtime",
        "sora-2"}},
      {1005, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    reply r = call("GET", "/v1/models", "", {{"Authorization", "Bearer " + secretOf(c.key)}});
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["object"], "list");
    EXPECT_EQ(modelIds(r), c.ids);
    for (const auto& m : r.body["data"]) {
      EXPECT_EQ(m["object"], "model");
      EXPECT_FALSE(m["owned_by"].get<std::string>().empty());
    }
  }
  // "auto" offers every model of every list once.
  auto autoIds = modelIds(call("GET", "/v1/models", "", {{"Authorization", "Bearer " + secretOf(1003)}}));
  EXPECT_EQ(std::set<std::string>(autoIds.begin(), autoIds.end()).size(), autoIds.size());
  for (const char* id : {"gpt-5.2", "gpt-5-mini", "deepseek-v3.2", "sora-2"})
    EXPECT_NE(std::find(autoIds.begin(), autoIds.end(), id), autoIds.end()) << id;

  // Moving the key moves its list with it.
  app("PUT", "/api/app/keys/1001/group", R"({"group":"Beta"})");
  EXPECT_EQ(modelIds(call("GET", "/v1/models", "", {{"Authorization", "Bearer " + secretOf(1001)}})),
            (std::vector<std::string>{"deepseek-v3.2", "claude-sonnet-4-5", "gemini-2.5-pro"}));
}

// The model list, Codex's catalog and Codex's turn check the key alike.
TEST_F(RelaysimModels, RefusesKeysItDoesNotAcceptWithAnOpenAiError) {
  const std::pair<std::string, const char*> authorizations[] = {
      {"", "未提供令牌"},
      {"Bearer sk-unknown", "无效的令牌"},
      {"Bearer " + secretOf(1006), "该令牌状态不可用"},
      {"Basic " + secretOf(1001), "未提供令牌"},
  };
  const std::pair<const char*, const char*> requests[] = {
      {"GET", "/v1/models"},
      {"GET", "/v1/models?client_version=0.177.3"},
      {"POST", "/v1/responses"},
  };
  for (const auto& [method, path] : requests) {
    for (const auto& [auth, message] : authorizations) {
      SCOPED_TRACE(std::string(method) + " " + path + " " + auth);
      httplib::Headers h;
      if (!auth.empty()) h.emplace("Authorization", auth);
      reply r = call(method, path, R"({"model":"gpt-5"})", h);
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.body, (json{{"error", {{"message", message}, {"type", "invalid_request_error"}}}})) << r.text;
    }
  }
}

// --- State replaced and reset ----------------------------------------------------------------

using RelaysimState = simTest;

TEST_F(RelaysimState, ReplacedStateIsServedAndResetBringsTheSeedBack) {
  json seeded = control("GET", "state");
  json custom = {
      {"users",
       {{{"username", "zhang"},
         {"display", "张伟"},
         {"balance", 0.5},
         {"used", 99.5},
         {"keys",
          {{{"id", 7},
            {"name", "唯一"},
            {"key", "sk-shown"},
            {"secret", "sk-zhang-secret-0007"},
            {"group", "AUTO"},
            {"status", 1},
            {"unlimited", false},
            {"remain", 1.25},
            {"used", 0.0}}}},
         {"app_tokens", {{{"token", "zhang-token"}, {"keys", {7}}, {"bound", 7}}}}}}},
      {"groups", {{{"name", "AUTO"}, {"desc", "不是 auto"}, {"color", ""}, {"ratio", 0}}}},
      {"models", {{"AUTO", {"gpt-9"}}}},
  };
  control("PUT", "state", custom);
  EXPECT_EQ(control("GET", "state"), custom);
  EXPECT_EQ(app("GET", "/api/app/me", "", "zhang-token").body["data"]["display"], "张伟");
  EXPECT_EQ(app("GET", "/api/app/me").status, 401);  // the seeded token is gone
  EXPECT_EQ(modelIds(call("GET", "/v1/models", "", {{"Authorization", "Bearer sk-zhang-secret-0007"}})),
            std::vector<std::string>{"gpt-9"});

  startFlow();
  control("POST", "faults", {{"path", "/api/app/me"}, {"kind", "envelope"}});
  control("POST", "config", {{"expires_in", 5}});
  control("POST", "reset");
  EXPECT_EQ(control("GET", "state"), seeded);
  EXPECT_EQ(control("GET", "flows"), json::array());
  EXPECT_EQ(control("GET", "faults"), json::array());
  EXPECT_EQ(control("GET", "requests"), json::array());
  EXPECT_EQ(control("GET", "config"), (json{{"expires_in", 600}, {"proxy_auth", ""}}));
}

TEST_F(RelaysimState, InconsistentStateIsRefusedAndChangesNothing) {
  json seeded = control("GET", "state");
  auto withKeys = [](json keys, json tokens = json::array()) {
    return json{{"users", {{{"username", "a"}, {"keys", std::move(keys)}, {"app_tokens", std::move(tokens)}}}}};
  };
  const std::pair<const char*, std::string> cases[] = {
      {"not an object", "[1,2]"},
      {"not JSON", "{"},
      {"user without a name", R"({"users":[{"display":"x"}]})"},
      {"duplicate key id", withKeys({{{"id", 1}, {"secret", "s1"}}, {{"id", 1}, {"secret", "s2"}}}).dump()},
      {"duplicate secret", withKeys({{{"id", 1}, {"secret", "s1"}}, {{"id", 2}, {"secret", "s1"}}}).dump()},
      {"token lists a key its user does not own",
       withKeys({{{"id", 1}, {"secret", "s1"}}}, {{{"token", "t"}, {"keys", {9}}}}).dump()},
      {"ratio of the wrong type", R"({"groups":[{"name":"g","ratio":"1.5"}]})"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    reply r = call("PUT", "/_sim/state", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body["error"].is_string()) << r.text;
  }
  EXPECT_EQ(control("GET", "state"), seeded);
}

}  // namespace
}  // namespace veltrania::relaysim::testing
