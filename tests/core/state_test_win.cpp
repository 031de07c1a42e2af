#include <windows.h>

#include <gtest/gtest.h>

#include "core/origin.h"
#include "core/session.h"
#include "core/state.h"
#include "installer/detect.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

const wchar_t* personalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

TEST(SystemDark, FollowsAppsUseLightTheme) {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme");
  EXPECT_FALSE(systemDark());
  DWORD v = 0;
  RegSetKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", REG_DWORD, &v, sizeof v);
  EXPECT_TRUE(systemDark());
  v = 1;
  RegSetKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", REG_DWORD, &v, sizeof v);
  EXPECT_FALSE(systemDark());
  // A value of the wrong type reads as light too.
  RegSetKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", REG_SZ, L"0", 4);
  EXPECT_FALSE(systemDark());
  RegDeleteKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme");
}

TEST(CurrentState, AssemblesTheMachineFromRealProbes) {
  testing::sandbox box;
  clearSession();
  forgetCodex();
  box.useFakePowershell({{"packages", {{{"family", "OpenAI.Codex_2p2nqsd0c76g0"}, {"appId", "App"},
                                        {"name", "OpenAI.Codex"}, {"dir", "C:\\Program Files\\WindowsApps\\Codex"},
                                        {"exe", "Codex"}}}}});
  helperState s = currentState(codexFound);
  EXPECT_TRUE(s.CodexInstalled);
  EXPECT_FALSE(s.SignedIn);
  EXPECT_FALSE(s.Configured);

  ASSERT_FALSE(saveSession({"token", "sk-key", 5}));
  createPrivateDirs(box.codexHome);
  writePrivateFile(box.codexHome / "config.toml",
                   "model_provider = \"veltrania\"\nmodel = \"gpt-5.2\"\n[model_providers.veltrania]\nbase_url = \"" +
                       relayOrigin() + "/v1\"\n");
  setLogin("waiting", "CODE-1", "http://x", "", false);
  s = currentState(codexFound);
  EXPECT_TRUE(s.SignedIn);
  EXPECT_TRUE(s.Configured);
  EXPECT_EQ(s.Model, "gpt-5.2");
  EXPECT_EQ(s.Login.UserCode, "CODE-1");
  setLogin("idle", "", "", "", false);
  clearSession();
  forgetCodex();
}

}  // namespace
}  // namespace veltrania
