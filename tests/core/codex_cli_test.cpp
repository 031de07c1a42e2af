// The real Codex CLI as the tests run it: it reads the Codex home it is given and nothing of the
// machine's environment, and what it reports comes back whole, from under Wine too.
#include <gtest/gtest.h>

#include "tests/support/codex_cli.h"
#include "tests/support/sandbox.h"

namespace veltrania::testing {
namespace {

// A provider of its own on a closed loopback port: Codex probes it or calls it, and nothing
// answers.
const std::string ownProvider =
    "model_provider = \"mine\"\n"
    "model = \"o3\"\n"
    "\n"
    "[model_providers.mine]\n"
    "name = \"Mine\"\n"
    "base_url = \"http://127.0.0.1:9/v1\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n";

error writeHome(const sandbox& s, const std::string& config) {
  fs::create_directories(s.codexHome);
  if (error e = writePrivateFile(s.codexHome / "config.toml", config)) return e;
  return writePrivateFile(s.codexHome / "auth.json", R"({"OPENAI_API_KEY":"sk-test-key"})");
}

TEST(CodexCli, DoctorReadsTheHomeItIsGiven) {
  NEEDS_CODEX_CLI();
  sandbox s;
  ASSERT_FALSE(writeHome(s, "disable_response_storage = true\nnot_a_setting = 1\n" + ownProvider));
  s.setEnv("OPENAI_API_KEY", "sk-of-the-machine");
  codexDoctorReport r = codexDoctor(s.codexHome, {.env = {"CODEX_API_KEY=sk-of-the-run"}});
  ASSERT_TRUE(r.ran) << r;
  EXPECT_TRUE(r.configLoads) << r;
  EXPECT_EQ(r.modelProvider, "mine");
  EXPECT_EQ(r.model, "o3");
  EXPECT_EQ(r.configParse, "ok");
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{"`disable_response_storage` is ignored", "`not_a_setting` is ignored"}))
      << r;
  EXPECT_EQ(r.storedApiKey, true) << r;
  EXPECT_EQ(r.authStorageMode, "File");
  // The folder names' Chinese, blanks and ’ reached Codex intact.
  fs::path seen = pathOf(r.codexHome);
  EXPECT_EQ(seen.filename(), s.codexHome.filename()) << r.codexHome;
  EXPECT_EQ(seen.parent_path().filename(), s.root.filename()) << r.codexHome;
  // The run's variable reached Codex; the test program's own did not.
  auto report = nlohmann::json::parse(r.json);
  EXPECT_EQ(report["checks"]["auth.credentials"]["details"].value("auth env vars present", ""), "CODEX_API_KEY") << r;
}

TEST(CodexCli, DoctorReportsAConfigurationThatDoesNotLoad) {
  NEEDS_CODEX_CLI();
  sandbox s;
  ASSERT_FALSE(writeHome(s, "profile = \"x\"\n" + ownProvider));
  codexDoctorReport r = codexDoctor(s.codexHome);
  ASSERT_TRUE(r.ran) << r;
  EXPECT_FALSE(r.configLoads) << r;
  EXPECT_NE(r.loadError, "") << r;
  EXPECT_EQ(r.modelProvider, "");
}

TEST(CodexCli, TurnRunsAndReturnsItsOutputAndExitStatus) {
  NEEDS_CODEX_CLI();
  sandbox s;
  ASSERT_FALSE(writeHome(s, ownProvider));
  // Nothing listens at the provider's port; without retries the turn fails at once.
  codexTurnResult r = codexTurn(s.codexHome, {.args = {"-c", "model_providers.mine.request_max_retries=0", "-c",
                                                       "model_providers.mine.stream_max_retries=0"}});
  ASSERT_TRUE(r.ran) << r;
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.output.find("provider: mine"), std::string::npos) << r;
  EXPECT_NE(r.output.find("Connection failed"), std::string::npos) << r;
}

}  // namespace
}  // namespace veltrania::testing
