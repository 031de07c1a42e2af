// The status poll's snapshot from the real probes: detection through the stand-in PowerShell, the
// session store, Codex's configuration and the progress records.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "codexconfig/config.h"
#include "codexconfig/codex_reads.h"
#include "codexconfig/held.h"
#include "core/origin.h"
#include "core/session.h"
#include "installer/detect.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

TEST(CurrentState, AssemblesTheMachineFromRealProbes) {
  // Runs in a sandbox whose Codex home the snapshot reads.
  testing::sandbox box;
  // Clears any stored session and Codex notes so the first snapshot starts signed out.
  clearSession();
  forgetCodex();
  box.useFakePowershell({{"packages",
                          {{{"family", "OpenAI.Codex_2p2nqsd0c76g0"},
                            {"appId", "App"},
                            {"name", "OpenAI.Codex"},
                            {"dir", "C:\\Program Files\\WindowsApps\\Codex"},
                            {"exe", "Codex"}}}}});
  // Detection is handed in as a function; an empty optional means not checked, as the last
  // snapshot shows.
  auto installed = [] { return std::optional<bool>(findCodex().pkg.has_value()); };
  helperState s = currentState(installed);
  EXPECT_TRUE(s.CodexInstalled);
  EXPECT_FALSE(s.SignedIn);
  EXPECT_FALSE(s.Codex.relay);

  // The test requires a false result from saving the session.
  ASSERT_FALSE(saveSession({"token", "sk-key", 5}));
  createPrivateDirs(box.codexHome);
  writePrivateFile(box.codexHome / "config.toml",
                   "model_provider = \"veltrania\"\nmodel = \"gpt-5.2\"\n[model_providers.veltrania]\nbase_url = \"" +
                       relayOrigin() + "/v1\"\nrequires_openai_auth = true\n");
  // The login phase and code published here come back in the snapshot's Login.
  setLogin(loginPhase::waiting, "CODE-1", "http://x", "", false);
  s = currentState(installed);
  EXPECT_TRUE(s.SignedIn);
  EXPECT_TRUE(s.Codex.relay);
  EXPECT_EQ(s.Codex.model, "gpt-5.2");
  EXPECT_EQ(s.Login.UserCode, "CODE-1");
  EXPECT_TRUE(s.CodexChecked);
  // The configuration points at the relay but no auth.json exists yet, so there is no key and the
  // relay is not in use.
  EXPECT_TRUE(s.Codex.key.empty());
  EXPECT_FALSE(usesRelay(s.Codex));

  // Which key Codex holds: the session's, one the helper noted, or one nobody noted.
  writePrivateFile(box.codexHome / "auth.json", codexAuthText("sk-key"));
  s = currentState(installed);
  EXPECT_TRUE(usesRelay(s.Codex));
  EXPECT_EQ(s.CodexKeyID, 5);
  EXPECT_TRUE(s.CodexKeyIsSessions);
  // Two keys are noted; the older one written to auth.json is still matched to its id.
  rememberWrittenKey(4, "sk-older");
  rememberWrittenKey(6, "sk-newest");
  writePrivateFile(box.codexHome / "auth.json", codexAuthText("sk-older"));
  s = currentState(installed);
  EXPECT_EQ(s.CodexKeyID, 4) << "a restored backup's key is known too";
  EXPECT_FALSE(s.CodexKeyIsSessions);
  // A key no one noted is kept as text with id 0.
  writePrivateFile(box.codexHome / "auth.json", codexAuthText("sk-someone-elses"));
  s = currentState(installed);
  EXPECT_EQ(s.Codex.key, "sk-someone-elses");
  EXPECT_EQ(s.CodexKeyID, 0);

  // Settings Windows keeps for Codex outside its files: the user's environment as a program
  // started from the shell gets it, and the Credential Manager.
  writePrivateFile(box.codexHome / "auth.json", codexAuthText("sk-key"));
  const wchar_t* environment = L"Environment";
  std::wstring value = L"sk-环境";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, environment, L"CODEX_API_KEY", REG_SZ, value.c_str(),
                            DWORD((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  s = currentState(installed);
  // Deleted right after the read, before any expectation can stop the test.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, environment, L"CODEX_API_KEY");
  EXPECT_FALSE(usesRelay(s.Codex));
  EXPECT_EQ(s.Codex.keyFrom, codexKeySource::environment);
  // The environment key stops relay use and is named in the one stop.
  ASSERT_EQ(s.Codex.stops.size(), 1u);
  EXPECT_NE(s.Codex.stops[0].text.find("CODEX_API_KEY"), std::string::npos);

  std::wstring target = L"cli|0123456789abcdef.Codex Auth";
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&cred, 0));
  writePrivateFile(box.codexHome / "config.toml",
                   "cli_auth_credentials_store = \"auto\"\nmodel_provider = \"veltrania\"\nmodel = \"gpt-5\"\n"
                   "[model_providers.veltrania]\nrequires_openai_auth = true\nbase_url = \"" +
                       relayOrigin() + "/v1\"\n");
  s = currentState(installed);
  // The credential is removed right after the read, so the next snapshot sees none.
  CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
  EXPECT_EQ(s.Codex.keyFrom, codexKeySource::keyring);
  EXPECT_FALSE(usesRelay(s.Codex));
  s = currentState(installed);
  EXPECT_TRUE(usesRelay(s.Codex)) << "without Codex's credential, auto reads auth.json";
  s = currentState([] { return std::optional<bool>(); });
  EXPECT_FALSE(s.CodexChecked);
  // Resets the login, session and Codex notes for later tests.
  setLogin(loginPhase::idle, "", "", "", false);
  clearSession();
  forgetCodex();
}

}  // namespace
}  // namespace veltrania
