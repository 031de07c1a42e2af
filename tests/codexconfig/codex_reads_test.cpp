// What Codex will do with its files and the settings around them, read the way Codex reads them:
// as TOML, the user's file over the machine's defaults, managed layers and the environment on top.
#include <gtest/gtest.h>

#include <algorithm>

#include "codexconfig/codex_reads.h"
#include "codexconfig/config.h"
#include "codexconfig/config_reader.h"
#include "core/env.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

constexpr std::string_view origin = "https://relay.example";

// The rewrite's own file for no file at all, and auth.json with a key.
std::string ours() { return codexConfigText("", "gpt-5.2", "high", origin); }
std::string key() { return codexAuthText("sk-relay-key"); }

foundFile file(std::string where, std::optional<std::string> text) { return {std::move(where), std::move(text)}; }

codexInputs inputs(std::optional<std::string> config, std::optional<std::string> auth = key()) {
  codexInputs in;
  in.config = file("C:\\Users\\张伟\\.codex\\config.toml", std::move(config));
  in.auth = file("C:\\Users\\张伟\\.codex\\auth.json", std::move(auth));
  in.managedConfig = file("C:\\Users\\张伟\\.codex\\managed_config.toml", std::nullopt);
  in.systemConfig = file("C:\\ProgramData\\OpenAI\\Codex\\config.toml", std::nullopt);
  return in;
}

// What a reading says, in a form a table can hold.
struct seen {
  bool starts = true;
  std::string provider, model;
  bool relay = false;
  codexKeySource from = codexKeySource::authFile;
  std::string key;
  int stops = 0, fixed = 0, fatal = 0;
  bool uses = false;
};

seen of(const codexReading& r) {
  seen s{r.starts, r.provider, r.model, r.relay, r.keyFrom, r.key};
  for (const codexStop& stop : r.stops) {
    ++s.stops;
    s.fixed += stop.fixed;
    s.fatal += stop.fatal;
  }
  s.uses = usesRelay(r);
  return s;
}

void expectSeen(const codexReading& r, const seen& want, const std::string& name) {
  seen got = of(r);
  std::string stops;
  for (const codexStop& s : r.stops) stops += "\n  " + s.text;
  SCOPED_TRACE(name + stops);
  EXPECT_EQ(got.starts, want.starts);
  EXPECT_EQ(got.provider, want.provider);
  EXPECT_EQ(got.model, want.model);
  EXPECT_EQ(got.relay, want.relay);
  EXPECT_EQ(got.from, want.from);
  EXPECT_EQ(got.key, want.key);
  EXPECT_EQ(got.stops, want.stops);
  EXPECT_EQ(got.fixed, want.fixed);
  EXPECT_EQ(got.fatal, want.fatal);
  EXPECT_EQ(got.uses, want.uses);
}

// config.toml read as TOML, as Codex reads it, where a line reader would be fooled.
TEST(CodexReads, ConfigTomlAsCodexReadsIt) {
  const std::string table =
      "\n[model_providers.veltrania]\nbase_url = \"https://relay.example/v1\"\nrequires_openai_auth = true\n";
  struct {
    const char* name;
    std::string config;
    seen want;
  } cases[] = {
      {"the helper's own file",
       ours(),
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 0, 0, 0, true}},
      {"no blanks and single quotes",
       "model_provider='veltrania'\nmodel='o3'" + table,
       {true, "veltrania", "o3", true, codexKeySource::authFile, "sk-relay-key", 0, 0, 0, true}},
      {"provider only in a comment",
       "# model_provider = \"veltrania\"\nmodel = \"o3\"" + table,
       {true, "openai", "o3", false, codexKeySource::authFile, "sk-relay-key"}},
      {"the line inside a multi-line string",
       "instructions = \"\"\"\nmodel_provider = \"veltrania\"\n\"\"\"" + table,
       {true, "openai", "", false, codexKeySource::authFile, "sk-relay-key"}},
      {"a relay profile that nothing selects",
       "[profiles.relay]\nmodel_provider = \"veltrania\"\nmodel = \"gpt-5\"" + table,
       {true, "openai", "", false, codexKeySource::authFile, "sk-relay-key"}},
      {"base_url at another host, the origin only in a comment",
       "model_provider = \"veltrania\"\n[model_providers.veltrania]\nbase_url = \"https://evil.example/v1\" # "
       "https://relay.example/v1\n",
       {true, "veltrania", "", false, codexKeySource::authFile, "sk-relay-key"}},
      {"base_url at the relay but not its API",
       "model_provider = \"veltrania\"\n[model_providers.veltrania]\nbase_url = \"https://relay.example/other\"\n",
       {true, "veltrania", "", false, codexKeySource::authFile, "sk-relay-key"}},
      {"the origin in another letter case and with its port",
       "model_provider = \"veltrania\"\nmodel = \"o3\"\n[model_providers.veltrania]\nbase_url = "
       "\"HTTPS://Relay.Example:443/v1/\"\nrequires_openai_auth = true\n",
       {true, "veltrania", "o3", true, codexKeySource::authFile, "sk-relay-key", 0, 0, 0, true}},
      {"model in a table only",
       "[tui]\nmodel = \"o4\"\n",
       {true, "openai", "", false, codexKeySource::authFile, "sk-relay-key"}},
      {"a model of quotes and escapes",
       "model = '''\"o3\"'''\n",
       {true, "openai", "\"o3\"", false, codexKeySource::authFile, "sk-relay-key"}},
      {"not TOML",
       "model = \"o3\nx = [\n",
       {false, "openai", "", false, codexKeySource::authFile, "sk-relay-key", 1, 0, 1}},
      {"a legacy profile",
       "profile = \"work\"\n" + ours(),
       {false, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 1, 1, 1}},
      {"a byte-order mark: the desktop app passes over the file",
       "\xEF\xBB\xBF" + ours(),
       {true, "openai", "", false, codexKeySource::authFile, "sk-relay-key", 1, 1, 0}},
      {"no file", "", {true, "openai", "", false, codexKeySource::authFile, "sk-relay-key"}},
  };
  for (const auto& c : cases) expectSeen(readCodex(inputs(c.config), origin), c.want, c.name);
  codexReading legacy = readCodex(inputs("profile = \"work\"\n" + ours()), origin);
  EXPECT_EQ(legacy.legacyProfile, "work");
}

// What the real Codex 0.177.3 does that a looser reading would take for the relay with the key:
// no key sent, another key, not starting at all. The rewrite mends those in config.toml and
// auth.json; a file Codex cannot read, or a profile it will not take, stays the user's to change.
TEST(CodexReads, WhatKeepsCodexFromSendingTheKey) {
  const std::string relay =
      "model_provider = \"veltrania\"\nmodel = \"gpt-5\"\n[model_providers.veltrania]\n"
      "base_url = \"https://relay.example/v1\"\n";
  const std::string auth = "\nrequires_openai_auth = true\n";
  struct {
    const char* name;
    std::string config, authJson;
    bool starts;
    int stops, fixed;
  } cases[] = {
      {"no OpenAI sign-in for the relay: no key sent", relay, key(), true, 1, 1},
      {"requires_openai_auth = false", relay + "requires_openai_auth = false\n", key(), true, 1, 1},
      {"a bearer token of its own", relay + auth + "experimental_bearer_token = \"sk-other\"\n", key(), true, 1, 1},
      {"the chat wire protocol, for the relay", relay + auth + "wire_api = \"chat\"\n", key(), false, 1, 1},
      {"the chat wire protocol, for another provider",
       relay + auth + "[model_providers.old]\nname = \"Old\"\nwire_api = \"chat\"\n", key(), false, 1, 0},
      {"a credential store Codex does not know", "cli_auth_credentials_store = \"keyrin\"\n" + relay + auth, key(),
       false, 1, 1},
      {"a login method Codex does not know", "forced_login_method = \"sso\"\n" + relay + auth, key(), false, 1, 1},
      {"no model: Codex's own default, which the relay does not offer",
       "model_provider = \"veltrania\"\n[model_providers.veltrania]\nbase_url = \"https://relay.example/v1\"" + auth,
       key(), true, 1, 1},
      {"auth.json of a ChatGPT sign-in", relay + auth, R"({"auth_mode": "chatgpt", "OPENAI_API_KEY": "sk-relay-key"})",
       true, 0, 0},
      {"auth.json with tokens Codex cannot read", relay + auth, R"({"OPENAI_API_KEY": "sk-relay-key", "tokens": 5})",
       true, 0, 0},
      {"auth.json with a refresh time Codex cannot read", relay + auth,
       R"({"OPENAI_API_KEY": "sk-relay-key", "last_refresh": "yesterday"})", true, 0, 0},
      {"a profile name Codex does not take", "profile = \"工作\"\n" + relay + auth, key(), false, 1, 0},
      {"a profile that is not a name", "profile = 1\n" + relay + auth, key(), false, 1, 0},
      {"a profile behind a byte-order mark", "\xEF\xBB\xBFprofile = \"work\"\n" + relay + auth, key(), true, 2, 2},
  };
  for (const auto& c : cases) {
    codexReading r = readCodex(inputs(c.config, c.authJson), origin);
    std::string said;
    for (const codexStop& stop : r.stops) said += "\n  " + stop.text;
    SCOPED_TRACE(std::string(c.name) + said);
    EXPECT_EQ(r.starts, c.starts);
    EXPECT_EQ(int(r.stops.size()), c.stops);
    EXPECT_EQ(std::count_if(r.stops.begin(), r.stops.end(), [](const codexStop& s) { return s.fixed; }), c.fixed);
    EXPECT_FALSE(usesRelay(r));
  }
  // A fragment or a query keeps the address from being the relay's API.
  for (const char* base :
       {"https://relay.example/v1#x", "https://relay.example/v1?a=b", "https://u@relay.example/v1"}) {
    codexReading r = readCodex(
        inputs("model_provider = \"veltrania\"\nmodel = \"gpt-5\"\n[model_providers.veltrania]\nbase_url = \"" +
               std::string(base) + "\"" + auth),
        origin);
    EXPECT_FALSE(r.relay) << base;
  }
  // A legacy profile behind a byte-order mark is still offered to be moved; one whose name Codex
  // does not take is not.
  EXPECT_EQ(readCodex(inputs("\xEF\xBB\xBFprofile = \"work\"\n"), origin).legacyProfile, "work");
  EXPECT_EQ(readCodex(inputs("profile = \"工作\"\n"), origin).legacyProfile, std::nullopt);
  // CODEX_API_KEY as Codex reads it: trimmed, and of blanks only it is none.
  codexInputs in = inputs(relay + auth);
  in.userApiKey = "   ";
  EXPECT_TRUE(usesRelay(readCodex(in, origin)));
  in.userApiKey = "sk-relay-key \t";
  EXPECT_TRUE(usesRelay(readCodex(in, origin)));
}

// What toml11 3.7 does not read but Codex does (TOML 1.1), and what no reader may be given.
TEST(CodexReads, TomlOfVersion11IsReadAndBytesThatAreNotUtf8AreNot) {
  const std::string relay =
      "model_provider = \"veltrania\"\nmodel = \"gpt-5\"\n[model_providers.veltrania]\n"
      "base_url = \"https://relay.example/v1\"\nrequires_openai_auth = true\n";
  for (const char* extra :
       {"[mcp_servers.x]\ncommand = \"x\"\nenv = { TOKEN = \"x\", }\n",
        "[mcp_servers.x]\ncommand = \"x\"\nenv = {\n  A = \"b\", # mine\n  C = [\n    \"d\",\n  ],\n}\n",
        "[tui]\nx = \"\\e[1m \\x41 \\\\e\"\ny = '\\e'\n"}) {
    std::string config = relay + extra;
    EXPECT_TRUE(usesRelay(readCodex(inputs(config), origin))) << config;
    EXPECT_FALSE(checkCodexConfig(codexConfigText(config, "gpt-5", "high", origin))) << config;
  }
  EXPECT_EQ(tomlAsVersion10("x = \"\\e\\x41\\\\x41\"\n"), "x = \"\\u001B\\u0041\\\\x41\"\n");
  for (const char* bytes : {"a = '\xbe'\n", "a = \"\xff\"\n", "# \xc0\x80\n"}) {
    codexReading r = readCodex(inputs(relay + bytes), origin);
    EXPECT_FALSE(r.starts) << bytes;
  }
}

// Settings in config.toml that keep the key in auth.json from the relay; the apply changes them.
TEST(CodexReads, CredentialStoreAndLoginMethod) {
  struct {
    const char* name;
    std::string extra;
    bool keyring;
    seen want;
  } cases[] = {
      {"keyring",
       "cli_auth_credentials_store = \"keyring\"\n",
       false,
       {true, "veltrania", "gpt-5.2", true, codexKeySource::none, "", 1, 1, 0}},
      {"ephemeral",
       "cli_auth_credentials_store = \"ephemeral\"\n",
       false,
       {true, "veltrania", "gpt-5.2", true, codexKeySource::none, "", 1, 1, 0}},
      {"auto with a credential of Codex's",
       "cli_auth_credentials_store = \"auto\"\n",
       true,
       {true, "veltrania", "gpt-5.2", true, codexKeySource::keyring, "", 1, 1, 0}},
      {"auto without one",
       "cli_auth_credentials_store = \"auto\"\n",
       false,
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 0, 0, 0, true}},
      {"file",
       "cli_auth_credentials_store = \"file\"\n",
       true,
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 0, 0, 0, true}},
      {"forced to ChatGPT",
       "forced_login_method = \"chatgpt\"\n",
       false,
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 1, 1, 0}},
      {"forced to API keys",
       "forced_login_method = \"api\"\n",
       false,
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 0, 0, 0, true}},
  };
  for (const auto& c : cases) {
    // The user's lines before the rewrite's own, which the reading must not depend on.
    codexInputs in = inputs(c.extra +
                            "model_provider = \"veltrania\"\nmodel = \"gpt-5.2\"\n"
                            "[model_providers.veltrania]\nbase_url = \"https://relay.example/v1\"\n"
                            "requires_openai_auth = true\n");
    in.keyringEntry = c.keyring;
    expectSeen(readCodex(in, origin), c.want, c.name);
  }
}

// What the user's files cannot say otherwise: the environment and what an administrator set.
TEST(CodexReads, SettingsOutsideTheFilesAreNamedWithWhereTheyLive) {
  const std::string where = "C:\\ProgramData\\OpenAI\\Codex\\requirements.toml";
  struct {
    const char* name;
    void (*set)(codexInputs&);
    seen want;
    std::string_view names;  // what the one stop's text names
  } cases[] = {
      {"CODEX_API_KEY of the user",
       [](codexInputs& in) { in.userApiKey = "sk-env"; },
       {true, "veltrania", "gpt-5.2", true, codexKeySource::environment, "sk-env", 1},
       "用户环境变量 CODEX_API_KEY"},
      {"CODEX_API_KEY of the system",
       [](codexInputs& in) { in.systemApiKey = "sk-env"; },
       {true, "veltrania", "gpt-5.2", true, codexKeySource::environment, "sk-env", 1},
       "系统环境变量 CODEX_API_KEY"},
      {"an empty CODEX_API_KEY is none",
       [](codexInputs& in) { in.userApiKey = ""; },
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 0, 0, 0, true},
       ""},
      {"CODEX_API_KEY holding the same key",
       [](codexInputs& in) { in.systemApiKey = "sk-relay-key"; },
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 0, 0, 0, true},
       ""},
      {"providers the administrator allows",
       [](codexInputs& in) {
         in.requirements.push_back(
             file("C:\\ProgramData\\OpenAI\\Codex\\requirements.toml", "allowed_model_providers = [\"openai\"]\n"));
       },
       {false, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 1, 0, 1},
       "requirements.toml"},
      {"providers allowed, ours among them",
       [](codexInputs& in) {
         in.requirements.push_back(file("C:\\ProgramData\\OpenAI\\Codex\\requirements.toml",
                                        "allowed_model_providers = [\"openai\", \"veltrania\"]\n"));
       },
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 0, 0, 0, true},
       ""},
      {"only ChatGPT sign-in allowed",
       [](codexInputs& in) {
         in.requirements.push_back(
             file("D:\\策略\\codex requirements.toml", "allowed_login_methods = [\"chatgpt\"]\n"));
       },
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 1},
       "D:\\策略\\codex requirements.toml"},
      {"the machine forces ChatGPT",
       [](codexInputs& in) { in.systemConfig.text = "forced_login_method = \"chatgpt\"\n"; },
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 1},
       "C:\\ProgramData\\OpenAI\\Codex\\config.toml"},
      {"the machine's provider is a default the user's file overrides",
       [](codexInputs& in) { in.systemConfig.text = "model_provider = \"openai\"\nmodel = \"o3\"\n"; },
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 0, 0, 0, true},
       ""},
      {"older Codex's managed provider",
       [](codexInputs& in) { in.managedConfig.text = "model_provider = \"azure\"\n"; },
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "sk-relay-key", 1},
       "managed_config.toml"},
      {"an unreadable auth.json",
       [](codexInputs& in) {
         in.auth.text.reset();
         in.auth.unreadable = true;
       },
       {true, "veltrania", "gpt-5.2", true, codexKeySource::authFile, "", 1},
       "auth.json"},
  };
  for (const auto& c : cases) {
    codexInputs in = inputs(ours());
    c.set(in);
    codexReading r = readCodex(in, origin);
    expectSeen(r, c.want, c.name);
    if (!c.names.empty() && !r.stops.empty()) {
      EXPECT_NE(r.stops[0].text.find(c.names), std::string::npos) << c.name << ": " << r.stops[0].text;
      EXPECT_EQ(r.stops[0].text.find("sk-"), std::string::npos) << "a key is never shown";
    }
  }
  // The machine's defaults count where the user's file is silent.
  codexInputs in = inputs("");
  in.systemConfig.text =
      "model_provider = \"veltrania\"\nmodel = \"o3\"\n[model_providers.veltrania]\nbase_url = "
      "\"https://relay.example/v1\"\nrequires_openai_auth = true\n";
  expectSeen(readCodex(in, origin),
             {true, "veltrania", "o3", true, codexKeySource::authFile, "sk-relay-key", 0, 0, 0, true},
             "defaults of the machine");
}

// The files as found on disk, and the machine's files where %ProgramData% says.
TEST(CodexReads, FindsTheFilesOfTheHomeAndTheMachine) {
  testing::sandbox box;
  fs::path data = box.root / pathOf("程序 数据’s");
  box.setEnv("ProgramData", pathText(data));
  box.setEnv("CODEX_API_KEY", std::nullopt);
  ASSERT_FALSE(createPrivateDirs(box.codexHome));
  ASSERT_FALSE(createPrivateDirs(data / "OpenAI" / "Codex"));
  ASSERT_FALSE(writePrivateFile(box.codexHome / "config.toml", ours()));
  ASSERT_FALSE(writePrivateFile(box.codexHome / "auth.json", key()));
  codexInputs in = codexInputsIn(box.codexHome);
  EXPECT_EQ(in.config.text, ours());
  EXPECT_EQ(in.auth.text, key());
  EXPECT_FALSE(in.managedConfig.text || in.managedConfig.unreadable);
  EXPECT_TRUE(in.requirements.empty());

  ASSERT_FALSE(writePrivateFile(data / "OpenAI" / "Codex" / "requirements.toml", "allowed_model_providers = []\n"));
  in = codexInputsIn(box.codexHome);
  ASSERT_EQ(in.requirements.size(), 1u);
  EXPECT_EQ(in.requirements[0].where, pathText(data / "OpenAI" / "Codex" / "requirements.toml"));
  EXPECT_FALSE(usesRelay(readCodex(in, origin)));
}

}  // namespace
}  // namespace veltrania
