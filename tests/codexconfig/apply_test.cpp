#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codexconfig/apply.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fakes.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

using json = nlohmann::json;

TEST(PickModel, RanksByVersionCodexAndHyphens) {
  struct {
    std::vector<std::string> ids;
    std::string want;
  } cases[] = {
      {{"gpt-4o", "gpt-5", "gpt-5-codex", "gpt-5.1-codex", "gpt-5.1-codex-mini", "gpt-5.1-codex-max", "gpt-5.2", "o3"},
       "gpt-5.2"},
      {{"gpt-4o", "gpt-5", "gpt-5-codex", "gpt-5.1-codex", "gpt-5.1-codex-mini", "gpt-5.1-codex-max", "o3"},
       "gpt-5.1-codex"},
      {{"gpt-5", "GPT-5"}, "gpt-5"},  // same score: the first keeps it, in its own case
      {{"GPT-5", "gpt-5"}, "GPT-5"},
      {{"o3", "claude-sonnet-4", "deepseek-v3"}, "o3"},  // no gpt-: the first, at score 0
      {{"o3", "gpt-turbo"}, "gpt-turbo"},                // gpt- without digits still scores 1000
      {{"gpt-image-1", "gpt-4o-audio", "gpt-realtime", "tts-1", "gpt-4o-transcribe", "gpt-4o-search",
        "text-embedding-3", "omni-moderation", "gpt-5-mini", "gpt-5-nano", "dall-e-3", "whisper-1", "sora-2", "veo-3"},
       ""},
      {{"GPT-5-MINI", "gpt-4.1"}, "gpt-4.1"},     // excluded words match in any case
      {{"gpt-10", "gpt-9.9-codex"}, "gpt-10"},    // versions compare as numbers
      {{"gpt-5-codex", "gpt-5"}, "gpt-5-codex"},  // codex outweighs a hyphen
      {{"gpt-5.1", "gpt-5.1-x-y"}, "gpt-5.1"},    // fewer hyphens
      {{}, ""},
      // An empty id (an element the relay listed without one) is never chosen.
      {{"", "o3"}, "o3"},
      {{"", ""}, ""},
      // A version too long for a double is a very new version, not a crash.
      {{"gpt-5.2", "gpt-" + std::string(400, '9')}, "gpt-" + std::string(400, '9')},
      {{"gpt-" + std::string(400, '9'), "gpt-" + std::string(400, '9') + "-codex"},
       "gpt-" + std::string(400, '9')},  // both infinite: the first keeps it
      {{"gpt-0." + std::string(400, '0') + "1", "o3"}, "gpt-0." + std::string(400, '0') + "1"},
      // An id of megabytes is read without exhausting the stack.
      {{"gpt-5", "gpt-" + std::string(1 << 20, '1') + ".5"}, "gpt-" + std::string(1 << 20, '1') + ".5"},
      {{"gpt-5.", "gpt-5.0.1-x"}, "gpt-5."},  // "5." reads as 5; the hyphen decides
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& id : c.ids) label += id.substr(0, 40) + " ";
    EXPECT_EQ(pickModel(c.ids), c.want) << label;
  }
}

class Apply : public ::testing::Test {
 public:
  testing::sandbox box;
  testing::fakeHttp http;
  testing::fakeProtector protector;
  sessionStore store{protector, [this] { return box.localAppData / "session.bin"; }};
  testing::fakeClock clock;
  relayClient relay{{&http, &store, "https://relay.example", &clock, nullptr, [] { return std::nullopt; }, nullptr}};
  std::vector<std::string> written;  // key|model|effort, and "|move <name>" when a legacy profile may be moved
  error writeFails;
  std::vector<std::string> changes;  // what the write reports it changed besides
  codexReading after;                // what Codex reads once written
  restartResult restarted;
  int restarts = 0;
  std::vector<std::pair<std::int64_t, std::string>> remembered;  // keys noted as written
  std::function<void()> whileWriting;
  codexApply applier{
      {&relay, &http, &store, "https://relay.example",
       [this](std::string_view key, std::string_view model, std::string_view effort, const configWrite& how) {
         written.push_back(std::string(key) + "|" + std::string(model) + "|" + std::string(effort) +
                           (how.moveProfile.empty() ? "" : "|move " + how.moveProfile));
         if (whileWriting) whileWriting();
         if (how.changed) *how.changed = changes;
         return writeFails;
       },
       [this] {
         ++restarts;
         return restarted;
       },
       [this](std::int64_t id, std::string_view key) { remembered.emplace_back(id, key); }, [this] { return after; }}};

  Apply() {
    after.starts = after.relay = true;
    after.keyFrom = codexKeySource::authFile;
    after.key = "sk-key";
  }

  void models(const json& ids, int status = 200) {
    json data = json::array();
    for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}});
    http.set("GET /v1/models", status, json{{"object", "list"}, {"data", data}}.dump());
  }
};

TEST_F(Apply, WritesTheBestModelAndRestarts) {
  ASSERT_FALSE(store.save({"app", "sk-key", 7}));
  models({"o3", "gpt-5.1-codex", "gpt-5-mini"});
  restarted = {true, {}};
  applyResult r = applier.apply();
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.model, "gpt-5.1-codex");
  EXPECT_TRUE(r.wasRunning);
  EXPECT_EQ(written, (std::vector<std::string>{"sk-key|gpt-5.1-codex|high"}));
  auto req = http.requests().back();
  EXPECT_EQ(req.url, "https://relay.example/v1/models");
  EXPECT_EQ(req.headers, (std::vector<httpHeader>{{"Authorization", "Bearer sk-key"}}));
}

TEST_F(Apply, EachFailureHasItsMessage) {
  struct {
    const char* name;
    std::function<void(Apply&)> setup;
    std::string error;
    std::string model;
    bool wrote;
  } cases[] = {
      {"no session", [](Apply&) {}, "登录已失效，请重新登录", "", false},
      {"offline",
       [](Apply& t) {
         t.store.save({"app", "k", 1});
         t.http.offline = true;
       },
       "连接中转站失败：无法连接到服务器", "", false},
      {"unreadable list",
       [](Apply& t) {
         t.store.save({"app", "k", 1});
         t.http.set("GET /v1/models", 502, "<html>bad gateway</html>");
       },
       "读取模型列表失败", "", false},
      {"a key the relay refuses is the key's fault, not its group's",
       [](Apply& t) {
         t.store.save({"app", "k", 1});
         t.http.set("GET /v1/models", 401, R"({"error":{"message":"该令牌状态不可用"}})");
       },
       "这个令牌已被停用或无效，请换一个令牌", "", false},
      {"another refusal without a list: no models",
       [](Apply& t) {
         t.store.save({"app", "k", 1});
         t.http.set("GET /v1/models", 403, R"({"error":{"message":"forbidden"}})");
       },
       "这个令牌的分组暂时没有可用模型，请在下方换一个分组", "", false},
      {"only excluded models",
       [](Apply& t) {
         t.store.save({"app", "k", 1});
         t.models({"gpt-image-1", "gpt-5-mini", "whisper-1"});
       },
       "这个令牌的分组暂时没有可用模型，请在下方换一个分组", "", false},
      {"files not written",
       [](Apply& t) {
         t.store.save({"app", "k", 1});
         t.models({"gpt-5"});
         t.writeFails = error::make("无法写入 config.toml：拒绝访问。");
       },
       "无法写入 config.toml：拒绝访问。", "", true},
      {"restart fails",
       [](Apply& t) {
         t.store.save({"app", "k", 1});
         t.models({"gpt-5"});
         t.restarted = {true, error::make("打开 Codex 失败：找不到应用")};
       },
       "配置已写入，但打开 Codex 失败：找不到应用，请手动打开 Codex", "gpt-5", true},
  };
  for (const auto& c : cases) {
    store.clear();
    http.reset();
    written.clear();
    writeFails = {};
    restarted = {};
    c.setup(*this);
    applyResult r = applier.apply();
    EXPECT_EQ(r.err.text(), c.error) << c.name;
    EXPECT_EQ(r.model, c.model) << c.name;
    EXPECT_FALSE(r.wasRunning) << c.name;
    EXPECT_EQ(written.empty(), !c.wrote) << c.name;
  }
}

// The apply says what else it changed, and what still keeps Codex from the relay once the files
// are written (a variable of the user's, a policy): the window then does not say "已应用".
TEST_F(Apply, ReportsOtherChangesAndWhatStillStopsCodex) {
  ASSERT_FALSE(store.save({"app", "sk-key", 7}));
  models({"gpt-5"});
  changes = {"cli_auth_credentials_store 由 \"keyring\" 改为 \"file\"，Codex 从 auth.json 读取令牌"};
  applyResult r = applier.apply("work");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(written.back(), "sk-key|gpt-5|high|move work");
  EXPECT_EQ(r.changed, changes);
  EXPECT_TRUE(r.remaining.empty());

  after.keyFrom = codexKeySource::environment;
  after.stops = {{"用户环境变量 CODEX_API_KEY 会代替 auth.json 里的令牌，Codex 不会用助手写入的令牌"}};
  r = applier.apply();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(written.back(), "sk-key|gpt-5|high");
  EXPECT_EQ(r.remaining, std::vector<std::string>{after.stops[0].text});
  EXPECT_EQ(restarts, 2) << "the files changed all the same";
}

// A switch either ends with Codex holding the new key, or with the session back on the key Codex
// still holds: the window never calls a key current that Codex does not use.
TEST_F(Apply, ASwitchReachesCodexOrLeavesTheSessionOnTheKeyCodexHolds) {
  ASSERT_FALSE(store.save({"app", "sk-old", 7}));
  http.set("GET /api/app/keys/12/secret", 200, R"({"success":true,"data":{"api_key":"sk-new"}})");
  models(json::array());
  applyResult r = applier.switchKey(12);
  EXPECT_EQ(r.err.text(), "这个令牌的分组暂时没有可用模型，请在下方换一个分组");
  EXPECT_EQ(http.requests().back().headers.front().value, "Bearer sk-new") << "the new key's models were asked";
  EXPECT_EQ(store.load(), (session{"app", "sk-old", 7})) << "no model: nothing written, the old key stays";

  models({"gpt-5"});
  writeFails = error::make("无法写入 auth.json：拒绝访问。");
  r = applier.switchKey(12);
  EXPECT_EQ(r.err.text(), "无法写入 auth.json：拒绝访问。");
  EXPECT_EQ(store.load(), (session{"app", "sk-old", 7}));
  EXPECT_TRUE(remembered.empty());

  // Written, but Codex did not come back up: Codex holds the new key, and so does the session.
  writeFails = {};
  restarted = {false, error::make("打开 Codex 失败：拒绝访问")};
  r = applier.switchKey(12);
  EXPECT_EQ(r.model, "gpt-5");
  EXPECT_EQ(store.load(), (session{"app", "sk-new", 12}));
  EXPECT_EQ(remembered, (std::vector<std::pair<std::int64_t, std::string>>{{12, "sk-new"}}));

  http.set("GET /api/app/keys/13/secret", 200, R"({"success":false,"message":"令牌不存在"})");
  r = applier.switchKey(13);
  EXPECT_EQ(r.err.text(), "令牌不存在");
  EXPECT_EQ(store.load()->TokenID, 12);

  // Signed out while the switch ran: the failed switch does not bring the session back.
  store.save({"app", "sk-old", 7});
  writeFails = error::make("无法写入 config.toml：拒绝访问。");
  whileWriting = [this] { store.clear(); };
  r = applier.switchKey(12);
  EXPECT_TRUE(r.err);
  EXPECT_EQ(store.load(), std::nullopt);
}

}  // namespace
}  // namespace veltrania
