// A profile that config.toml selects (`profile = "work"`) overrides the top-level provider and
// model, so the rewrite points its keys at the relay as well, the status poll resolves it the way
// Codex does, and a profile that cannot be rewritten safely stops the apply before anything is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <toml.hpp>

#include "codexconfig/config.h"
#include "codexconfig/probe.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

constexpr std::string_view origin = "https://relay.example";

const std::string top =
    "model_provider = \"veltrania\"\nmodel = \"gpt-5.2\"\nmodel_reasoning_effort = \"high\"\n"
    "disable_response_storage = true\n\n";
const std::string bottom =
    "\n[features]\napi_key_model_discovery = true\n\n"
    "[model_providers.veltrania]\nname = \"Veltrania\"\nbase_url = \"https://relay.example/v1\"\n"
    "model_catalog_url = \"https://relay.example/v1/models\"\nwire_api = \"responses\"\n"
    "requires_openai_auth = true\n";

// What Codex ends up using, read the way Codex reads the file: the selected profile's keys before
// the top-level ones.
struct used {
  std::string provider, model;
};
std::optional<used> whatCodexUses(const std::string& text) {
  std::istringstream in(text);
  try {
    toml::value doc = toml::parse(in, "config.toml");
    used u{toml::find<std::string>(doc, "model_provider"), toml::find<std::string>(doc, "model")};
    if (doc.contains("profile")) {
      const toml::value& p = toml::find(doc, "profiles", toml::find<std::string>(doc, "profile"));
      if (p.contains("model_provider")) u.provider = toml::find<std::string>(p, "model_provider");
      if (p.contains("model")) u.model = toml::find<std::string>(p, "model");
    }
    return u;
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return std::nullopt;
  }
}

TEST(CodexConfigProfile, SelectedProfileGetsTheRelaysProviderAndModelInPlace) {
  struct {
    const char* name;
    std::string before, rest;  // rest: the user's part of the new file
  } cases[] = {
      {"header, other keys and comments kept",
       "profile = \"work\"\n\n[profiles.work]\n# mine\nmodel_provider = \"openai\"  # theirs\nmodel = 'o3'\n"
       "approval_policy = \"never\"\n",
       "profile = \"work\"\n\n[profiles.work]\n# mine\nmodel_provider = \"veltrania\"  # theirs\nmodel = \"gpt-5.2\"\n"
       "approval_policy = \"never\"\n"},
      {"quoted header and keys, only the model set",
       "\"profile\" = 'work'\n[ profiles . \"work\" ]\n\"model\"=\"o3\"\nsandbox_mode = \"read-only\"\n",
       "\"profile\" = 'work'\n[ profiles . \"work\" ]\n\"model\"=\"gpt-5.2\"\nsandbox_mode = \"read-only\"\n"},
      {"literal name with a blank, other profiles untouched",
       "profile = 'my profile'\n[profiles.other]\nmodel = \"o1\"\n[profiles.'my profile']\nmodel_provider = "
       "\"openai\"\n",
       "profile = 'my profile'\n[profiles.other]\nmodel = \"o1\"\n[profiles.'my profile']\n"
       "model_provider = \"veltrania\"\n"},
      {"dotted keys at the top level",
       "profile = \"work\"\nprofiles.work.model = \"o3\"\nprofiles.work.model_provider = \"openai\"\n"
       "profiles.home.model = \"o1\"\n",
       "profile = \"work\"\nprofiles.work.model = \"gpt-5.2\"\nprofiles.work.model_provider = \"veltrania\"\n"
       "profiles.home.model = \"o1\"\n"},
      {"dotted keys under [profiles]",
       "profile = \"work\"\n[profiles]\nwork.model = \"o3\" # fast\nwork.sandbox_mode = \"read-only\"\n",
       "profile = \"work\"\n[profiles]\nwork.model = \"gpt-5.2\" # fast\nwork.sandbox_mode = \"read-only\"\n"},
      {"inline at the top level, the other profile untouched",
       "profile = \"work\"\nprofiles = { home = { model = \"o1\" }, work = { model = \"o3\", model_provider = "
       "\"openai\" } }\n",
       "profile = \"work\"\nprofiles = { home = { model = \"o1\" }, work = { model = \"gpt-5.2\", model_provider = "
       "\"veltrania\" } }\n"},
      {"inline under [profiles], with a dotted member and a value over lines",
       "profile = \"work\"\n[profiles]\nwork = { tools.web_search = true, model = \"\"\"\no3\"\"\", model_provider = "
       "\"openai\" }\n",
       "profile = \"work\"\n[profiles]\nwork = { tools.web_search = true, model = \"gpt-5.2\", model_provider = "
       "\"veltrania\" }\n"},
      {"inline with the profile's keys dotted", "profile = \"work\"\nprofiles = { work.model = [\"o3\", \"x\"] }\n",
       "profile = \"work\"\nprofiles = { work.model = \"gpt-5.2\" }\n"},
      {"a profile that sets neither is left alone",
       "profile = \"work\"\n[profiles.work]\nsandbox_mode = \"read-only\"\n[profiles.home]\nmodel = \"o1\"\n",
       "profile = \"work\"\n[profiles.work]\nsandbox_mode = \"read-only\"\n[profiles.home]\nmodel = \"o1\"\n"},
      {"no profile selected: profiles untouched", "[profiles.work]\nmodel_provider = \"openai\"\nmodel = \"o3\"\n",
       "[profiles.work]\nmodel_provider = \"openai\"\nmodel = \"o3\"\n"},
      {"subtables of the profile are not its keys",
       "profile = \"work\"\n[profiles.work.tools]\nmodel = \"x\"\n[profiles.work]\nmodel = \"o3\"\n",
       "profile = \"work\"\n[profiles.work.tools]\nmodel = \"x\"\n[profiles.work]\nmodel = \"gpt-5.2\"\n"},
      {"Chinese name with a typographic quote",
       "profile = \"张伟’s 方案\"\n[profiles.\"张伟’s 方案\"]\nmodel = \"o3\"\n",
       "profile = \"张伟’s 方案\"\n[profiles.\"张伟’s 方案\"]\nmodel = \"gpt-5.2\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string after = codexConfigText(c.before, "gpt-5.2", "high", origin);
    EXPECT_EQ(after, top + c.rest + bottom);
    EXPECT_FALSE(checkCodexConfig(after));
    auto u = whatCodexUses(after);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->provider, "veltrania");
    EXPECT_EQ(u->model, "gpt-5.2");
    EXPECT_EQ(codexConfigText(after, "gpt-5.2", "high", origin), after) << "not idempotent";
    EXPECT_EQ(codexConfigText(codexConfigText(c.before, "o3", "low", origin), "gpt-5.2", "high", origin), after);
  }
}

TEST(CodexConfigProfile, StatusPollResolvesTheSelectedProfile) {
  const std::string ours = "model_provider = \"veltrania\"\nmodel = \"gpt-5.2\"\nbase = \"https://relay.example\"\n";
  struct {
    const char* name;
    std::string text;
    bool configured;
    std::string model;
  } cases[] = {
      {"profile with another provider", ours + "profile = \"w\"\n[profiles.w]\nmodel_provider = \"openai\"\n", false,
       "gpt-5.2"},
      {"profile with another model", ours + "profile = \"w\"\n[profiles.w]\nmodel = \"o3\"\n", true, "o3"},
      {"profile with our provider over another",
       "model_provider = \"openai\"\nmodel = \"o1\"\nprofile = \"w\"\n# https://relay.example\n"
       "profiles.w.model_provider = \"veltrania\"\n",
       true, "o1"},
      {"profile setting neither", ours + "profile = \"w\"\n[profiles.w]\nsandbox_mode = \"read-only\"\n", true,
       "gpt-5.2"},
      {"profile not defined: Codex does not start", ours + "profile = \"w\"\n[profiles.x]\nmodel = \"o3\"\n", false,
       "gpt-5.2"},
      {"profile name not a string", ours + "profile = 1\n", false, "gpt-5.2"},
      {"inline profile", ours + "profile = \"w\"\nprofiles = { w = { model_provider = \"openai\", model = \"o3\" } }\n",
       false, "o3"},
      {"Chinese name", ours + "profile = \"张伟’s\"\n[profiles.\"张伟’s\"]\nmodel = \"o3\"\n", true, "o3"},
      {"unselected profile", ours + "[profiles.w]\nmodel_provider = \"openai\"\n", true, "gpt-5.2"},
      // Not TOML, so Codex would not read it either: the plain text rules stand.
      {"unreadable file", ours + "profile = \"w\"\nnot toml\n", true, "gpt-5.2"},
  };
  for (const auto& c : cases) {
    configProbe p = probeConfig(c.text, origin);
    EXPECT_EQ(p.configured, c.configured) << c.name;
    EXPECT_EQ(p.model, c.model) << c.name;
  }
}

TEST(CodexConfigProfile, ProfileThatCannotBeRewrittenStopsTheApplyAndNamesIt) {
  auto unsafe = [](std::string_view name) {
    return "Codex 的配置选用了配置方案「" + std::string(name) +
           "」，助手无法安全地改写它，请在 config.toml 里删掉其中的 model_provider 和 model 后再应用";
  };
  auto missing = [](std::string_view name) {
    return "Codex 的配置选用了配置方案「" + std::string(name) +
           "」，但 config.toml 里没有这个方案，Codex 无法启动，请在 config.toml 里改正或删掉 profile 这一行后再应用";
  };
  struct {
    std::string before, message;
  } cases[] = {
      {"profile = \"work\"\nmodel = \"o3\"\n[profiles.home]\nmodel = \"o1\"\n", missing("work")},
      {"profile = \"张伟’s %w\"\n", missing("张伟’s %w")},
      {"profile = \"work\"\n[[profiles.work]]\nmodel = \"o3\"\n", unsafe("work")},
      {"profile = \"work\"\nprofiles.work = [{ model = \"o3\" }]\n", unsafe("work")},
      {"profile = \"work\"\n[profiles.work.model]\nname = \"o3\"\n", unsafe("work")},
      {"profile = '张伟’s'\n[profiles.\"张伟’s\"]\nmodel.id = \"o3\"\n", unsafe("张伟’s")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    testing::sandbox box;
    fs::path home = box.codexHome;
    ASSERT_FALSE(createPrivateDirs(home));
    ASSERT_FALSE(writePrivateFile(home / "config.toml", c.before));
    ASSERT_FALSE(writePrivateFile(home / "auth.json", "{\"OPENAI_API_KEY\": \"old\"}"));

    error e = writeCodexConfigIn(home, "sk-new", "gpt-5.2", "high", "20261216-090000", origin);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text(), c.message);
    EXPECT_EQ(readFile(home / "config.toml"), c.before);
    EXPECT_EQ(readFile(home / "auth.json"), "{\"OPENAI_API_KEY\": \"old\"}");
    EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 2);
  }
}

// Text made to break a TOML reader (nesting deep enough to exhaust the stack, key paths long
// enough to take minutes, a value written into as a table) in a file that selects a profile: the
// status poll reads it every second and must come back, and the apply refuses it.
TEST(CodexConfigProfile, HostileTextNeitherCrashesThePollNorTheApply) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string cases[] = {
      "x = " + repeat("[", 100000) + repeat("]", 100000) + "\n",
      "x = " + repeat("{ a = ", 50000) + "1" + repeat(" }", 50000) + "\n",
      repeat("a.", 30000) + "b = 1\n",
      "[" + repeat("a.", 400) + "b]\n",
      "[profiles.w]\nmodel = []\n[profiles.w.model.x]\n",
      "x = []\nx.y = 1\n",
  };
  for (const auto& hostile : cases) {
    std::string text = "profile = \"w\"\n" + hostile;
    SCOPED_TRACE(text.substr(0, 80));
    configProbe p = probeConfig(text, origin);
    EXPECT_FALSE(p.configured);

    testing::sandbox box;
    ASSERT_FALSE(createPrivateDirs(box.codexHome));
    ASSERT_FALSE(writePrivateFile(box.codexHome / "config.toml", text));
    error e = writeCodexConfigIn(box.codexHome, "sk-new", "gpt-5.2", "high", "20261216-090000", origin);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text(), "写入 Codex 配置失败：config.toml 的格式无法自动修改");
    EXPECT_EQ(readFile(box.codexHome / "config.toml"), text);
  }
}


// A selected profile that sets no provider leaves it to the top level, which is read as such: a
// relay line in another profile does not make Codex use the relay.
TEST(ProfileProbe, TheTopLevelProviderIsReadAsTheTopLevel) {
  std::string text =
      "model_provider = \"openai\"\nmodel = \"o3\"\nprofile = \"w\"\n[profiles.w]\nsandbox_mode = \"read-only\"\n"
      "[profiles.v]\nmodel_provider = \"veltrania\"\n[model_providers.veltrania]\nbase_url = \"https://relay.example/v1\"\n";
  EXPECT_FALSE(probeConfig(text, origin).configured);
  std::string relay = "model_provider = \"veltrania\"" + text.substr(text.find('\n'));
  EXPECT_TRUE(probeConfig(relay, origin).configured);
}

}  // namespace
}  // namespace veltrania
