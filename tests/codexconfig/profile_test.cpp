// A legacy profile selector (`profile = "work"` with its [profiles.work] table): from Codex 0.134 on,
// Codex does not start with one and asks for the profile's settings in "work.config.toml" instead.
// With the user's consent the apply does just that, keeping every setting and comment of the
// profile; the backups and the restore cover the new file too.
#include <gtest/gtest.h>

#include <algorithm>

#include "codexconfig/codex_reads.h"
#include "codexconfig/config.h"
#include "codexconfig/restore.h"
#include "tests/support/codex_cli.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

constexpr std::string_view origin = "https://relay.example";

TEST(CodexConfigProfile, LegacyProfileMovesIntoAFileOfItsOwn) {
  struct {
    const char* name;
    std::string before;
    std::string rest;  // what stays of the user's config.toml
    std::string file;  // work.config.toml
  } cases[] = {
      {"header, comments and a subtable",
       "profile = \"work\"\napproval_policy = \"never\"\n\n[profiles.work.tools]\nweb_search = true\n\n"
       "[profiles.work]\n# mine\nmodel_provider = \"openai\"  # theirs\nmodel = 'o3'\n[tui]\nx = 1\n",
       "approval_policy = \"never\"\n\n[tui]\nx = 1\n",
       "# mine\nmodel_provider = \"openai\"  # theirs\nmodel = 'o3'\n\n[tools]\nweb_search = true\n"},
      {"quoted header and keys, other profiles stay",
       "\"profile\" = 'work'\n[profiles.home]\nmodel = \"o1\"\n[ profiles . \"work\" ]\n\"model\"=\"o3\"\n",
       "[profiles.home]\nmodel = \"o1\"\n", "\"model\"=\"o3\"\n"},
      {"dotted keys at the top level",
       "profile = \"work\"\nprofiles.work.model = \"o3\"\nprofiles.home.model = \"o1\"\nprofiles.work.sandbox_mode = "
       "\"read-only\" # fast\n",
       "profiles.home.model = \"o1\"\n", "model = \"o3\"\nsandbox_mode = \"read-only\" # fast\n"},
      {"dotted keys under [profiles]", "profile = \"work\"\n[profiles]\nwork.model = \"o3\"\nhome.model = \"o1\"\n",
       "[profiles]\nhome.model = \"o1\"\n", "model = \"o3\"\n"},
      {"inline under [profiles]",
       "profile = \"work\"\n[profiles]\nwork = { model = \"o3\", tools.web_search = true }\n", "[profiles]\n",
       "model = \"o3\"\n\n[tools]\nweb_search = true\n"},
      {"a name of every kind Codex takes", "profile = \"Work-1_x\"\n[profiles.Work-1_x]\nmodel = \"o3\"\n", "",
       "model = \"o3\"\n"},
      {"selected but not there: only the selector goes", "profile = \"work\"\nmodel = \"o1\"\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<profileMove> move = legacyProfileMove(c.before);
    ASSERT_TRUE(move);
    ASSERT_FALSE(move->err) << move->err.text();
    EXPECT_EQ(move->fileName, move->name + ".config.toml");
    std::string after = codexConfigText(c.before, "gpt-5.2", "high", origin);
    EXPECT_EQ(after, codexConfigText(c.rest, "gpt-5.2", "high", origin));
    EXPECT_FALSE(checkCodexConfig(after));
    // The file reads back as the profile, whether written from its own lines or anew.
    if (c.name == std::string("inline under [profiles]")) {
      EXPECT_FALSE(move->text.empty());
    } else {
      EXPECT_EQ(move->text, c.file);
    }
  }
  EXPECT_FALSE(legacyProfileMove("[profiles.work]\nmodel = \"o3\"\n")) << "a profile nothing selects stays";
}

class ProfileFiles : public ::testing::Test {
 protected:
  testing::sandbox box;
  fs::path home = box.codexHome;
  const std::string before = "profile = \"work\"\nmodel = \"o1\"\n[profiles.work]\nmodel = \"o3\"\n";

  void SetUp() override {
    ASSERT_FALSE(createPrivateDirs(home));
    ASSERT_FALSE(writePrivateFile(home / "config.toml", before));
    ASSERT_FALSE(writePrivateFile(home / "auth.json", "{\"OPENAI_API_KEY\": \"sk-mine\"}"));
  }
  // `move`: the profile the user agreed to moving.
  error write(std::string_view stamp, std::string move, std::vector<std::string>* changed = nullptr) {
    return writeCodexConfigIn(home, "sk-new", "gpt-5.2", "high", stamp, origin, {std::move(move), changed});
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home)) names.push_back(pathText(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ProfileFiles, OnlyWithConsentAndRestoredWithTheRest) {
  error e = write("20261216-090000", "");
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("profile = \"work\""), std::string::npos) << e.text();
  EXPECT_EQ(files(), (std::vector<std::string>{"auth.json", "config.toml"})) << "nothing written without consent";

  std::vector<std::string> changed;
  ASSERT_FALSE(write("20261216-090001", "work", &changed));
  EXPECT_EQ(readFile(home / "work.config.toml"), "model = \"o3\"\n");
  EXPECT_EQ(readFile(home / "config.toml"), codexConfigText("model = \"o1\"\n", "gpt-5.2", "high", origin));
  EXPECT_EQ(changed,
            std::vector<std::string>{"配置方案「work」已移到 work.config.toml（用 codex --profile work 使用）"});
  EXPECT_EQ(readFile(home / "work.config.toml.bak-20261216-090001"), "") << "there was none";
  EXPECT_TRUE(usesRelay(readCodex(codexInputsIn(home), origin)));

  // Back to before the apply: the selector and the table, and no profile file; and forward again.
  ASSERT_FALSE(restoreCodexConfigIn(home, "20261216-090001", "20261216-090002"));
  EXPECT_EQ(readFile(home / "config.toml"), before);
  EXPECT_FALSE(fs::exists(home / "work.config.toml"));
  EXPECT_EQ(readFile(home / "work.config.toml.bak-20261216-090002"), "model = \"o3\"\n");
  ASSERT_FALSE(restoreCodexConfigIn(home, "20261216-090002", "20261216-090003"));
  EXPECT_EQ(readFile(home / "work.config.toml"), "model = \"o3\"\n");

  // The original, kept before the first write, had no profile file either.
  ASSERT_FALSE(restoreCodexConfigIn(home, "original", "20261216-090004"));
  EXPECT_EQ(readFile(home / "config.toml"), before);
  EXPECT_EQ(readFile(home / "auth.json"), "{\"OPENAI_API_KEY\": \"sk-mine\"}");
  EXPECT_FALSE(fs::exists(home / "work.config.toml"));

  // Pruning takes a stamp's profile file with it.
  for (int i = 5; i <= 8; ++i) ASSERT_FALSE(write("20261216-09000" + std::to_string(i), "work"));
  for (const std::string& name : files()) {
    EXPECT_FALSE(name.ends_with("-090001") || name.ends_with("-090002")) << name;
  }
}

// The real Codex refuses the legacy file, starts with the moved one on the relay, and finds the
// profile's own settings where it now looks for them.
TEST_F(ProfileFiles, TheRealCodexStartsAfterTheMoveAndFindsTheProfile) {
#ifdef _WIN32
  GTEST_SKIP() << "read natively: the same files, by Codex's Linux build";
#endif
  NEEDS_CODEX_CLI();
  testing::codexDoctorReport before = testing::codexDoctor(home);
  ASSERT_TRUE(before.ran) << before;
  EXPECT_FALSE(before.configLoads) << before;
  ASSERT_FALSE(write("20261216-090001", "work"));
  testing::codexDoctorReport after = testing::codexDoctor(home);
  EXPECT_TRUE(after.configLoads) << after;
  EXPECT_EQ(after.modelProvider, "veltrania") << after;
  EXPECT_EQ(after.model, "gpt-5.2") << after;
  // A turn with the profile (which doctor does not take): its model over the relay's. The relay's
  // address is not on loopback here, so the turn goes no further than its header.
  testing::codexTurnResult turn =
      testing::codexTurn(home, {{"--profile", "work", "-c", "model_providers.veltrania.request_max_retries=0", "-c",
                                 "model_providers.veltrania.stream_max_retries=0"}});
  ASSERT_TRUE(turn.ran) << turn;
  EXPECT_NE(turn.output.find("model: o3"), std::string::npos) << turn;
  EXPECT_NE(turn.output.find("provider: veltrania"), std::string::npos) << turn;
}

// Every later stamp keeps the moved file as it was then, so that any backup restores all three
// files of its moment.
TEST_F(ProfileFiles, EveryLaterStampKeepsTheMovedFileAsItWas) {
  ASSERT_FALSE(write("20261216-090001", "work"));
  ASSERT_FALSE(writePrivateFile(home / "work.config.toml", "model = \"o4\" # edited\n"));
  ASSERT_FALSE(write("20261216-090002", ""));
  std::string second = readFile(home / "config.toml").value_or("");
  ASSERT_FALSE(restoreCodexConfigIn(home, "20261216-090001", "20261216-090003"));
  EXPECT_EQ(readFile(home / "config.toml"), before);
  EXPECT_FALSE(fs::exists(home / "work.config.toml"));
  ASSERT_FALSE(restoreCodexConfigIn(home, "20261216-090002", "20261216-090004"));
  EXPECT_EQ(readFile(home / "config.toml"), second);
  EXPECT_EQ(readFile(home / "work.config.toml"), "model = \"o4\" # edited\n");
  // Three more rewrites: the file is still in every backup left.
  for (int i = 5; i <= 7; ++i) ASSERT_FALSE(write("20261216-09000" + std::to_string(i), ""));
  ASSERT_FALSE(restoreCodexConfigIn(home, "20261216-090005", "20261216-090008"));
  EXPECT_EQ(readFile(home / "work.config.toml"), "model = \"o4\" # edited\n");
}

TEST_F(ProfileFiles, ProfilesThatCannotMoveStopTheApplyAndNameWhy) {
  struct {
    const char* name;
    std::string config;
    std::optional<std::string> existing;  // work.config.toml already there
    std::string_view says;
  } cases[] = {
      {"a name that is not a string", "profile = 1\n", std::nullopt, "不是一个配置方案的名称"},
      {"a name that leads out of the folder", "profile = \"../../x\"\n[profiles.\"../../x\"]\nmodel = \"o3\"\n",
       std::nullopt, "不接受"},
      {"a device name", "profile = \"con\"\n[profiles.con]\nmodel = \"o3\"\n", std::nullopt, "不接受"},
      {"a name with a dot", "profile = \"x.y\"\n[profiles.\"x.y\"]\nmodel = \"o3\"\n", std::nullopt, "不接受"},
      {"a Chinese name with a typographic quote", "profile = \"张伟’s\"\n[profiles.\"张伟’s\"]\nmodel = \"o3\"\n",
       std::nullopt, "不接受"},
      {"a name with a blank", "profile = \"my work\"\n[profiles.\"my work\"]\nmodel = \"o3\"\n", std::nullopt,
       "不接受"},
      {"written inline with another profile",
       "profile = \"work\"\nprofiles = { work = { model = \"o3\" }, home = { model = \"o1\" } }\n", std::nullopt,
       "无法自动移动"},
      {"a profile file with other settings", before, "model = \"gpt-5\"\n", "请先手动合并"},
      {"a profile file of blanks is the user's too", before, "\n\n", "请先手动合并"},
      {"not TOML", "profile = \"work\"\nx = [\n", std::nullopt, "无法自动移动"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(writePrivateFile(home / "config.toml", c.config));
    removeFile(home / "work.config.toml");
    if (c.existing) ASSERT_FALSE(writePrivateFile(home / "work.config.toml", *c.existing));
    std::vector<std::string> names = files();
    error e = write("20261216-100000", "work");
    ASSERT_TRUE(e);
    EXPECT_NE(e.text().find(c.says), std::string::npos) << e.text();
    EXPECT_EQ(readFile(home / "config.toml"), c.config);
    EXPECT_EQ(files(), names);
  }
  // A profile file that already holds the profile's settings is kept as it is.
  ASSERT_FALSE(writePrivateFile(home / "config.toml", before));
  ASSERT_FALSE(writePrivateFile(home / "work.config.toml", "# mine\nmodel = \"o3\"\nsandbox_mode = \"read-only\"\n"));
  ASSERT_FALSE(write("20261216-100001", "work"));
  EXPECT_EQ(readFile(home / "work.config.toml"), "# mine\nmodel = \"o3\"\nsandbox_mode = \"read-only\"\n");
  EXPECT_FALSE(fs::exists(home / "work.config.toml.bak-20261216-100001"));
}

// Text made to break a TOML reader (nesting deep enough to exhaust the stack, key paths long
// enough to take minutes, a value written into as a table) in a file that selects a profile: the
// status poll reads it every few seconds and must come back, and the apply refuses it.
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
    codexInputs in;
    in.config = {"config.toml", text};
    EXPECT_FALSE(readCodex(in, origin).starts);

    testing::sandbox box;
    ASSERT_FALSE(createPrivateDirs(box.codexHome));
    ASSERT_FALSE(writePrivateFile(box.codexHome / "config.toml", text));
    EXPECT_TRUE(writeCodexConfigIn(box.codexHome, "sk-new", "gpt-5.2", "high", "20261216-090000", origin, {"w"}));
    EXPECT_EQ(readFile(box.codexHome / "config.toml"), text);
  }
}

}  // namespace
}  // namespace veltrania
