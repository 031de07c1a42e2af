// Applying a key end to end: the model list from the relay simulator through WinHTTP, Codex's
// files in a sandbox, and Codex closed and started through our PowerShell stand-in.
#include <gtest/gtest.h>

#include "codexconfig/apply.h"
#include "codexconfig/config.h"
#include "codexconfig/codex_reads.h"
#include "tests/support/sandbox.h"
#include "tests/support/sim.h"

namespace veltrania {
namespace {

using json = nlohmann::json;

const json codex = {{"family", "OpenAI.Codex_2p2nqsd0c76g0"},
                    {"appId", "App"},
                    {"name", "OpenAI.Codex"},
                    {"dir", "C:\\Program Files\\WindowsApps\\Codex"},
                    {"exe", "Codex"}};

class ApplyEndToEnd : public ::testing::Test {
 public:
  testing::sandbox box;
  testing::relaySim sim;
  std::unique_ptr<httpClient> http = makeSystemHttp({});
  sessionStore store{systemProtector(), [this] { return box.localAppData / "session.bin"; }};
  relayClient relay{{http.get(), &store, sim.origin(), &systemClock(), nullptr, computerName, nullptr}};
  codexDetector detector{powershell, systemClock()};
  codexRestarter restarter{[this] { return detector.detect(); }, powershell, systemClock()};
  codexApply applier{
      {&relay, http.get(), &store, sim.origin(),
       [this](std::string_view key, std::string_view model, std::string_view effort, const configWrite& how) {
         return writeCodexConfigIn(box.codexHome, key, model, effort, backupStamp(), sim.origin(), how);
       },
       [this] { return restarter.restart(); }}};

  json fakeState() { return json::parse(readFile(box.root / "fakeps-state.json").value_or("{}")); }
};

TEST_F(ApplyEndToEnd, WritesTheFilesAndReopensCodex) {
  ASSERT_FALSE(store.save({"demo-app-token", "sk-VtDemo1002cF4jT8uV1nR6kM3qD9gW2zX7a", 1002}));  // group vip
  box.useFakePowershell(
      {{"packages", {codex}},
       {"processes", {{{"id", 5}, {"name", "Codex"}, {"path", "C:\\Program Files\\WindowsApps\\Codex\\Codex.exe"}}}}});
  applyResult r = applier.apply();
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.model, "gpt-5.2");
  EXPECT_TRUE(r.wasRunning);
  EXPECT_EQ(readFile(box.codexHome / "auth.json"),
            "{\n  \"OPENAI_API_KEY\": \"sk-VtDemo1002cF4jT8uV1nR6kM3qD9gW2zX7a\"\n}\n");
  codexReading read = readCodex(codexInputsIn(box.codexHome), sim.origin());
  EXPECT_TRUE(usesRelay(read));
  EXPECT_EQ(read.model, "gpt-5.2");
  EXPECT_EQ(fakeState()["started"].size(), 1u);

  json models = sim.requests().back();
  EXPECT_EQ(models["path"], "/v1/models");
  EXPECT_EQ(models["headers"]["Authorization"], "Bearer sk-VtDemo1002cF4jT8uV1nR6kM3qD9gW2zX7a");
  EXPECT_FALSE(models["headers"].contains("X-App-Token"));

  // Again, now that Codex is not running: opened, not reopened.
  r = applier.apply();
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_FALSE(r.wasRunning);
}

TEST_F(ApplyEndToEnd, FailuresLeaveCodexAloneOrSayTheFilesAreWritten) {
  box.useFakePowershell({{"packages", {codex}}, {"startFails", "Start-Process : 无法启动"}});
  ASSERT_FALSE(store.save({"demo-app-token", "sk-VtDemo1004kP3wR7yB2nF6tH9mQ4cV8jL1c", 1004}));  // media only
  EXPECT_EQ(applier.apply().err.text(), "这个令牌的分组暂时没有可用模型，请在下方换一个分组");
  EXPECT_FALSE(fs::exists(box.codexHome / "config.toml"));

  // A key the relay does not know, or has disabled: the key is named, not its group.
  ASSERT_FALSE(store.save({"demo-app-token", "sk-not-a-key", 1001}));
  EXPECT_EQ(applier.apply().err.text(), "这个令牌已被停用或无效，请换一个令牌");
  ASSERT_FALSE(store.save({"demo-app-token", "sk-VtDemo1006qA9sD2fG5hJ8kL3zX6cV1bN4e", 1006}));
  EXPECT_EQ(applier.apply().err.text(), "这个令牌已被停用或无效，请换一个令牌");

  ASSERT_FALSE(store.save({"demo-app-token", "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", 1001}));
  applyResult r = applier.apply();
  EXPECT_EQ(r.err.text(), "配置已写入，但打开 Codex 失败：Start-Process : 无法启动，请手动打开 Codex");
  EXPECT_EQ(r.model, "gpt-5.1-codex");
  EXPECT_TRUE(fs::exists(box.codexHome / "config.toml"));

  sim.fault({{"path", "/v1/models"}, {"kind", "drop"}, {"times", 1}});
  EXPECT_TRUE(applier.apply().err.text().starts_with("连接中转站失败："));
}

// Codex's files stay as they were, so the session goes back to the key Codex holds.
TEST_F(ApplyEndToEnd, SwitchingToAKeyWithoutModelsLeavesTheSessionOnItsKey) {
  box.useFakePowershell({{"packages", {codex}}});
  ASSERT_FALSE(store.save({"demo-app-token", "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", 1001}));
  applyResult r = applier.switchKey(1005);  // the offline group offers nothing
  EXPECT_EQ(r.err.text(), "这个令牌的分组暂时没有可用模型，请在下方换一个分组");
  EXPECT_EQ(store.load(), (session{"demo-app-token", "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", 1001}));
  EXPECT_FALSE(fs::exists(box.codexHome / "auth.json"));
}

}  // namespace
}  // namespace veltrania
