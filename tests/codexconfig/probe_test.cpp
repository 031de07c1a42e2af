// Where Codex keeps its configuration, and what the status poll reads from it.
#include <gtest/gtest.h>

#include "codexconfig/probe.h"
#include "core/origin.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

constexpr std::string_view origin = "https://relay.example";

TEST(ConfigProbe, ReadsModelAndProviderLikeTheStatusPollDoes) {
  struct {
    const char* name;
    std::string text;
    bool configured;
    std::string model;
  } cases[] = {
      {"ours", "model_provider = \"veltrania\"\nmodel = \"gpt-5\"\nbase_url = \"https://relay.example/v1\"\n", true,
       "gpt-5"},
      {"crlf", "model_provider = \"veltrania\"\r\nmodel = \"gpt-5\"\r\n# https://relay.example\r\n", true, "gpt-5"},
      {"no blanks around =", "model_provider=\"veltrania\"\nmodel=\"gpt-5\"\nhttps://relay.example\n", false, "gpt-5"},
      {"provider only in a comment", "# model_provider = \"veltrania\"\nx = \"https://relay.example\"\n", true, ""},
      {"other provider", "model_provider = \"openai\"\nmodel = \"o3\"\n", false, "o3"},
      {"ours without the origin", "model_provider = \"veltrania\"\nmodel = \"gpt-5\"\n", false, "gpt-5"},
      {"single quotes stay", "model = 'gpt-5'\n", false, "'gpt-5'"},
      {"every double quote goes", "model = \"\"gpt-5\"\"\n", false, "gpt-5"},
      {"first model in a table", "[profiles.fast]\nmodel = \"o4\"\n[other]\nmodel = \"o5\"\n", false, "o4"},
      {"top before table", "model = \"a\"\n[t]\nmodel = \"b\"\n", false, "a"},
      {"model_x is another key", "model_x = \"a\"\n  model   =   b  \n", false, "b"},
      {"value keeps its own =", "model = a=b\n", false, "a=b"},
      {"empty", "", false, ""},
  };
  for (const auto& c : cases) {
    configProbe p = probeConfig(c.text, origin);
    EXPECT_EQ(p.configured, c.configured) << c.name;
    EXPECT_EQ(p.model, c.model) << c.name;
  }
}

TEST(ConfigProbe, ReadsConfigTomlInCodexHomeAndNoticesItsRemoval) {
  testing::sandbox box;
  EXPECT_EQ(codexConfigured().model, "");
  createPrivateDirs(box.codexHome);
  writePrivateFile(
      box.codexHome / "config.toml",
      "model_provider = \"veltrania\"\nmodel = \"gpt-5.1-codex\"\nbase_url = \"" + relayOrigin() + "/v1\"\n");
  configProbe p = codexConfigured();
  EXPECT_TRUE(p.configured);
  EXPECT_EQ(p.model, "gpt-5.1-codex");

  removeFile(box.codexHome / "config.toml");
  p = codexConfigured();
  EXPECT_FALSE(p.configured);
  EXPECT_EQ(p.model, "");
}

TEST(CodexHome, FollowsCodexHomeThenTheProfile) {
  testing::sandbox box;
  EXPECT_EQ(codexHome(), box.codexHome);
  box.setEnv("CODEX_HOME", "");
  EXPECT_EQ(codexHome(), box.profile / ".codex");
  box.setEnv("CODEX_HOME", std::nullopt);
  EXPECT_EQ(codexHome(), box.profile / ".codex");
  box.setEnv("USERPROFILE", std::nullopt);
  EXPECT_EQ(codexHome(), fs::path(".codex"));
}

}  // namespace
}  // namespace veltrania
