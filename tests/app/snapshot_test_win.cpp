// The status poll's snapshot from the real probes: detection through the stand-in PowerShell, the
// session store, Codex's configuration and the progress records.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "codexconfig/config.h"
#include "codexconfig/held.h"
#include "core/origin.h"
#include "core/session.h"
#include "installer/detect.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

TEST(CurrentState, AssemblesTheMachineFromRealProbes) {
  testing::sandbox box;
  clearSession();
  forgetCodex();
  box.useFakePowershell({{"packages",
                          {{{"family", "OpenAI.Codex_2p2nqsd0c76g0"},
                            {"appId", "App"},
                            {"name", "OpenAI.Codex"},
                            {"dir", "C:\\Program Files\\WindowsApps\\Codex"},
                            {"exe", "Codex"}}}}});
  auto installed = [] { return std::optional<bool>(findCodex().pkg.has_value()); };
  helperState s = currentState(installed);
  EXPECT_TRUE(s.CodexInstalled);
  EXPECT_FALSE(s.SignedIn);
  EXPECT_FALSE(s.Configured);

  ASSERT_FALSE(saveSession({"token", "sk-key", 5}));
  createPrivateDirs(box.codexHome);
  writePrivateFile(box.codexHome / "config.toml",
                   "model_provider = \"veltrania\"\nmodel = \"gpt-5.2\"\n[model_providers.veltrania]\nbase_url = \"" +
                       relayOrigin() + "/v1\"\n");
  setLogin(loginPhase::waiting, "CODE-1", "http://x", "", false);
  s = currentState(installed);
  EXPECT_TRUE(s.SignedIn);
  EXPECT_TRUE(s.Configured);
  EXPECT_EQ(s.Model, "gpt-5.2");
  EXPECT_EQ(s.Login.UserCode, "CODE-1");
  EXPECT_TRUE(s.CodexChecked);
  EXPECT_FALSE(s.CodexHasKey);

  // Which key Codex holds: the session's, the one the helper noted last, or one nobody noted.
  writePrivateFile(box.codexHome / "auth.json", codexAuthText("sk-key"));
  s = currentState(installed);
  EXPECT_TRUE(s.CodexHasKey);
  EXPECT_EQ(s.CodexKeyID, 5);
  writePrivateFile(box.codexHome / "auth.json", codexAuthText("sk-older"));
  rememberWrittenKey(4, "sk-older");
  s = currentState(installed);
  EXPECT_EQ(s.CodexKeyID, 4);
  writePrivateFile(box.codexHome / "auth.json", codexAuthText("sk-someone-elses"));
  s = currentState(installed);
  EXPECT_TRUE(s.CodexHasKey);
  EXPECT_EQ(s.CodexKeyID, 0);
  s = currentState([] { return std::optional<bool>(); });
  EXPECT_FALSE(s.CodexChecked);
  setLogin(loginPhase::idle, "", "", "", false);
  clearSession();
  forgetCodex();
}

}  // namespace
}  // namespace veltrania
