#include <gtest/gtest.h>

#include <random>

#include "codexconfig/codex_reads.h"
#include "codexconfig/config.h"
#include "codexconfig/probe.h"

namespace veltrania {
namespace {

constexpr std::string_view origin = "https://relay.example";

std::string top(std::string_view model, std::string_view effort) {
  return "model_provider = \"veltrania\"\nmodel = \"" + std::string(model) + "\"\nmodel_reasoning_effort = \"" +
         std::string(effort) + "\"\ncli_auth_credentials_store = \"file\"\n";
}

const std::string features = "\n[features]\napi_key_model_discovery = true\n";
const std::string provider =
    "\n[model_providers.veltrania]\n"
    "name = \"Veltrania\"\n"
    "base_url = \"https://relay.example/v1\"\n"
    "model_catalog_url = \"https://relay.example/v1/models\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n";

struct fixture {
  const char* name;
  std::string before;
  std::string after;
};

const fixture fixtures[] = {
    {"no file", "", top("gpt-5.2", "high") + features + provider},
    {"comments, MCP servers and CRLF",
     "# my settings\r\nmodel = \"o3\"\r\napproval_policy = \"on-request\"\r\n\r\n[mcp_servers.docs]\r\n"
     "command = \"npx\"\r\nargs = [\"-y\", \"docs-mcp\"]\r\n# model = \"commented\"\r\n",
     top("gpt-5.2", "high") +
         "\n# my settings\napproval_policy = \"on-request\"\n\n[mcp_servers.docs]\ncommand = \"npx\"\n"
         "args = [\"-y\", \"docs-mcp\"]\n# model = \"commented\"\n" +
         features + provider},
    {"features table with discovery off",
     "[features]\nweb_search = true\napi_key_model_discovery = false\nother = 1\n\n[tui]\nx = 1\n",
     top("gpt-5.2", "high") +
         "\n[features]\napi_key_model_discovery = true\nweb_search = true\nother = 1\n\n[tui]\nx = 1\n" + provider},
    {"old provider table in the middle, its subtable stays",
     "approval_policy = \"never\"\n\n[model_providers.veltrania]\nname = \"Old\"\n\nbase_url = \"http://old\"\n\n"
     "[model_providers.veltrania.http_headers]\nX = \"y\"\n[tui]\nx = 1\n",
     top("gpt-5.2", "high") +
         "\napproval_policy = \"never\"\n\n[model_providers.veltrania.http_headers]\nX = \"y\"\n[tui]\nx = 1\n" +
         features + provider},
    {"managed keys with odd spacing, keys in tables stay",
     "\n\n   model=\"o1\"\nmodel_provider   =    \"openai\"\n\tmodel_reasoning_effort= \"low\"\n"
     "disable_response_storage=false\nmodel_catalog_json = \"x.json\"\nsandbox = \"workspace-write\"\n"
     "[profiles.deep]\nmodel = \"o3\"\nmodel_reasoning_effort = \"high\"\n\n\n",
     top("gpt-5.2", "high") +
         "\nsandbox = \"workspace-write\"\n[profiles.deep]\nmodel = \"o3\"\nmodel_reasoning_effort = \"high\"\n" +
         features + provider},
    {"byte-order mark in front of a managed key", "\xEF\xBB\xBFmodel = \"o3\"\nnote = \"a\rb\"\r\n",
     top("gpt-5.2", "high") + "\nnote = \"a\rb\"\n" + features + provider},
    {"credentials kept elsewhere and a login forced to ChatGPT: auth.json is what Codex reads",
     "cli_auth_credentials_store = \"keyring\"\nforced_login_method = 'chatgpt'\nx = 1\n",
     top("gpt-5.2", "high") + "\nx = 1\n" + features + provider},
    {"a login forced to API keys stays", "forced_login_method = \"api\"\ncli_auth_credentials_store = \"file\"\n",
     top("gpt-5.2", "high") + "\nforced_login_method = \"api\"\n" + features + provider},
    {"a legacy profile and its table go, another profile stays",
     "profile = \"work\"\n[profiles.work]\nmodel = \"o3\"\n[profiles.work.tools]\nx = 1\n[profiles.home]\nmodel = "
     "\"o1\"\n",
     top("gpt-5.2", "high") + "\n[profiles.home]\nmodel = \"o1\"\n" + features + provider},
    {"two features headers: the last gets the line",
     "[features]\napi_key_model_discovery = true\na = 1\n[features]\nb = 2\n",
     top("gpt-5.2", "high") + "\n[features]\na = 1\n[features]\napi_key_model_discovery = true\nb = 2\n" + provider},
};

TEST(CodexConfigText, RewritesFixtures) {
  for (const auto& f : fixtures) {
    EXPECT_EQ(codexConfigText(f.before, "gpt-5.2", "high", origin), f.after) << f.name;
  }
}

TEST(CodexConfigText, RewritingItsOwnOutputChangesOnlyModelAndEffort) {
  for (const auto& f : fixtures) {
    std::string again = codexConfigText(f.after, "gpt-5.1-codex", "medium", origin);
    std::string want = f.after;
    want.replace(0, top("gpt-5.2", "high").size(), top("gpt-5.1-codex", "medium"));
    EXPECT_EQ(again, want) << f.name;
  }
}

// What Codex reads from the rewrite's output: the relay, with the model written.
codexReading readBack(const std::string& config) {
  codexInputs in;
  in.config = {"config.toml", config};
  in.auth = {"auth.json", codexAuthText("sk-key")};
  return readCodex(in, origin);
}

TEST(CodexConfigText, QuotesModelAndEffortAndCodexReadsTheResult) {
  std::string text = codexConfigText("", "gpt-\"5\"\\x", "hi\tgh", origin);
  EXPECT_NE(text.find("model = \"gpt-\\\"5\\\"\\\\x\"\n"), std::string::npos);
  EXPECT_NE(text.find("model_reasoning_effort = \"hi\\tgh\"\n"), std::string::npos);

  codexReading r = readBack(codexConfigText("model = \"o3\"\n", "gpt-5.2", "high", origin));
  EXPECT_TRUE(usesRelay(r));
  EXPECT_EQ(r.model, "gpt-5.2");
  EXPECT_EQ(readBack(text).model, "gpt-\"5\"\\x");
}

// Inputs made of the lines that matter to the rewrite, in any order, with either line ending.
std::string randomConfig(std::mt19937& rng) {
  static const std::vector<std::string> pool = {
      "",
      "   ",
      "# comment",
      "model = \"m\"",
      "  model=\"x\"  ",
      "model_provider = \"openai\"",
      "model_provider = \"veltrania\"",
      "model_reasoning_effort = \"low\"",
      "disable_response_storage = false",
      "model_catalog_json = \"c\"",
      "api_key_model_discovery = false",
      "api_key_model_discovery = true",
      "[features]",
      " [features] ",
      "[model_providers.veltrania]",
      "[model_providers.veltrania.http_headers]",
      "[model_providers.other]",
      "[mcp_servers.x]",
      "[[profiles]]",
      "name = \"Old\"",
      "base_url = \"http://old\"",
      "key = 1",
      "\tindented = 2",
      "x = \"a\rb\"",
      "中文 = \"值\"",
      "=",
      "[",
      "\xEF\xBB\xBF"
      "bom = 1",
      "profile = \"p\"",
      "[profiles.p]",
      "[profiles]",
      "p.model = \"x\"",
      "profiles.p.model_provider = \"openai\"",
      "p = { model = \"x\", model_provider = \"openai\" }",
      "cli_auth_credentials_store = \"keyring\"",
      "forced_login_method = \"chatgpt\"",
      "forced_login_method = \"api\"",
  };
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> count(0, 14), coin(0, 3);
  std::string text = coin(rng) == 0 ? "\xEF\xBB\xBF" : "";
  for (int i = count(rng); i > 0; --i) {
    text += pool[pick(rng)];
    if (i > 1 || coin(rng) != 0) text += coin(rng) == 0 ? "\r\n" : "\n";
  }
  return text;
}

TEST(CodexConfigText, RewritingTheOutputAgainGivesTheSameText) {
  std::mt19937 rng(20261216);
  for (int i = 0; i < 3000; ++i) {
    std::string before = randomConfig(rng);
    std::string once = codexConfigText(before, "gpt-5.2", "high", origin);
    ASSERT_EQ(codexConfigText(once, "gpt-5.2", "high", origin), once) << "input:\n" << before;
    ASSERT_EQ(codexConfigText(codexConfigText(before, "o3", "low", origin), "gpt-5.2", "high", origin), once)
        << "input:\n"
        << before;
    // Whatever the apply would write, Codex reads as the relay with the chosen model.
    if (checkCodexConfig(once)) continue;
    codexReading r = readBack(once);
    ASSERT_TRUE(usesRelay(r)) << "input:\n" << before;
    ASSERT_EQ(r.model, "gpt-5.2") << "input:\n" << before;
  }
}

}  // namespace
}  // namespace veltrania
