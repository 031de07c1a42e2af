// What Codex itself asks of the relay: its model catalog, its turn as a stream of events, and the
// same from a provider of the user's own; all of it logged and faultable like the rest.
#include "tools/relaysim/relaysim_fixture.h"

namespace veltrania::relaysim::testing {
namespace {

// Byte for byte what completes a Codex turn: each event on one `data:` line, a blank line after it.
const std::string turnStream =
    "data: {\"type\":\"response.output_item.done\",\"item\":{\"type\":\"message\",\"role\":\"assistant\","
    "\"id\":\"msg_1\",\"content\":[{\"type\":\"output_text\",\"text\":\"你好！这是模拟的回答。\"}]}}\n"
    "\n"
    "data: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_1\"}}\n"
    "\n";

httplib::Headers bearer(const std::string& secret) { return {{"Authorization", "Bearer " + secret}}; }

std::string turnRequest(const std::string& path, const std::string& secret, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret +
         "\r\nContent-Type: application/json\r\nAccept: text/event-stream\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

using RelaysimCodex = simTest;

TEST_F(RelaysimCodex, TurnIsTheSmallestCompleteEventStream) {
  for (const char* path : {"/v1/responses", "/elsewhere/v1/responses"}) {
    SCOPED_TRACE(path);
    rawResult raw = rawExchange(
        sim.port(), turnRequest(path, secretOf(1001), R"({"model":"gpt-5.1-codex","stream":true,"store":false})"));
    auto head = raw.bytes.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << raw.bytes;
    EXPECT_TRUE(raw.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << raw.bytes;
    EXPECT_NE(raw.bytes.substr(0, head + 2).find("\r\nContent-Type: text/event-stream\r\n"), std::string::npos);
    EXPECT_EQ(raw.bytes.substr(head + 4), turnStream);
  }
}

TEST_F(RelaysimCodex, TurnWantsAModelTheKeysGroupOffers) {
  struct turnCase {
    std::int64_t key;
    std::string body;
    int status;
    const char* message;  // of the error, when there is one
  };
  const turnCase cases[] = {
      {1001, R"({"model":"gpt-5.1-codex"})", 200, ""},
      {1001, R"({"model":"gpt-5.2"})", 400, "该分组下没有模型：gpt-5.2"},  // vip only
      {1002, R"({"model":"gpt-5.2"})", 200, ""},
      {1003, R"({"model":"deepseek-v3.2"})", 200, ""},  // auto offers every list
      {1005, R"({"model":"gpt-5"})", 400, "该分组下没有模型：gpt-5"},
      {1001, R"({"stream":true})", 400, "请求缺少字段：model"},
      {1001, R"({"model":5})", 400, "请求缺少字段：model"},
      {1001, "model=gpt-5", 400, "请求格式错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " " + c.body);
    reply r = call("POST", "/v1/responses", c.body, bearer(secretOf(c.key)));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.contentType, "text/event-stream");
      EXPECT_EQ(r.text, turnStream);
    } else {
      EXPECT_EQ(r.body, (json{{"error", {{"message", c.message}, {"type", "invalid_request_error"}}}})) << r.text;
    }
  }
  EXPECT_EQ(call("GET", "/v1/responses", "", bearer(secretOf(1001))).status, 405);
}

// Codex asks with client_version and reads only {"models":[…]}; the helper asks without and reads
// the usual list. Both from the key's group, in the same order.
TEST_F(RelaysimCodex, CatalogFormOnlyWhenAskedWithAClientVersion) {
  const std::vector<std::string> vip = {
      "gpt-5.2", "gpt-5.1-codex-max", "gpt-5.1-codex", "gpt-5-codex", "gpt-5", "gpt-4o", "o3"};
  reply catalog = call("GET", "/v1/models?client_version=0.177.3", "", bearer(secretOf(1002)));
  ASSERT_EQ(catalog.status, 200) << catalog.text;
  EXPECT_EQ(catalog.contentType, "application/json");
  ASSERT_EQ(catalog.body.size(), 1u) << catalog.text;
  const json& models = catalog.body["models"];
  ASSERT_EQ(models.size(), vip.size());
  EXPECT_EQ(models[0], json::parse(R"({"slug":"gpt-5.2","display_name":"gpt-5.2",
      "supported_reasoning_levels":[{"effort":"high","description":"high"}],"shell_type":"shell_command",
      "visibility":"list","supported_in_api":true,"priority":1,"support_verbosity":false,
      "truncation_policy":{"mode":"tokens","limit":10000},"experimental_supported_tools":[],
      "base_instructions":"You are a coding agent."})"));
  for (std::size_t i = 0; i < vip.size(); ++i) {
    EXPECT_EQ(models[i]["slug"], vip[i]);
    EXPECT_EQ(models[i]["display_name"], vip[i]);
    EXPECT_EQ(models[i]["priority"], i + 1);
  }

  reply list = call("GET", "/v1/models?page=1", "", bearer(secretOf(1002)));
  EXPECT_EQ(list.body["object"], "list");
  ASSERT_EQ(list.body["data"].size(), vip.size());
  EXPECT_EQ(list.body["data"][0]["id"], vip[0]);
  EXPECT_FALSE(list.body.contains("models"));

  EXPECT_EQ(call("GET", "/v1/models?client_version=0.177.3", "", bearer(secretOf(1005))).body,
            (json{{"models", json::array()}}));
}

// The user's own provider takes any key or none and any model, and offers no models.
TEST_F(RelaysimCodex, ElsewhereTakesAnyKeyAndAnyModel) {
  const std::string authorizations[] = {"", "Bearer sk-users-own-key", "Bearer " + secretOf(1006)};
  for (const auto& auth : authorizations) {
    SCOPED_TRACE(auth);
    httplib::Headers h;
    if (!auth.empty()) h.emplace("Authorization", auth);
    reply turn = call("POST", "/elsewhere/v1/responses", R"({"model":"my-own-model"})", h);
    EXPECT_EQ(turn.status, 200);
    EXPECT_EQ(turn.text, turnStream);
    EXPECT_EQ(call("GET", "/elsewhere/v1/models?client_version=0.177.3", "", h).body,
              (json{{"models", json::array()}}));
    EXPECT_EQ(call("GET", "/elsewhere/v1/models", "", h).body, (json{{"object", "list"}, {"data", json::array()}}));
  }
  EXPECT_EQ(call("GET", "/elsewhere/v1/responses").status, 405);
  EXPECT_EQ(call("GET", "/elsewhere/v1/chat").status, 404);
}

// A test reads from the log which provider Codex asked, with which key and for which model.
TEST_F(RelaysimCodex, TurnsAreLoggedWithTheirBodyAndMeetFaults) {
  control("POST", "faults", {{"path", "/v1/responses"}, {"kind", "html"}, {"status", 502}, {"times", 1}});
  const std::string body = R"({"model":"gpt-5.1-codex","input":[{"type":"message","role":"user","content":"你好"}]})";
  EXPECT_EQ(call("POST", "/v1/responses", body, bearer(secretOf(1001))).status, 502);
  EXPECT_EQ(call("POST", "/v1/responses", body, bearer(secretOf(1001))).text, turnStream);
  call("POST", "/elsewhere/v1/responses", R"({"model":"mine"})", bearer("sk-own"));

  json log = control("GET", "requests");
  ASSERT_EQ(log.size(), 3u) << log.dump();
  for (int i : {0, 1}) {
    EXPECT_EQ(log[i]["method"], "POST");
    EXPECT_EQ(log[i]["path"], "/v1/responses");
    EXPECT_EQ(log[i]["headers"]["Authorization"], "Bearer " + secretOf(1001));
    EXPECT_EQ(json::parse(log[i]["body"].get<std::string>())["model"], "gpt-5.1-codex");
  }
  EXPECT_EQ(log[1]["body"], body);
  EXPECT_EQ(log[2]["path"], "/elsewhere/v1/responses");
  EXPECT_EQ(log[2]["headers"]["Authorization"], "Bearer sk-own");
}

}  // namespace
}  // namespace veltrania::relaysim::testing
