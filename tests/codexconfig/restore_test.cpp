#include "codexconfig/restore.h"

#include <gtest/gtest.h>

#include "codexconfig/config.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

constexpr std::string_view origin = "https://relay.example";
constexpr std::string_view userConfig = "# mine\nmodel = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"npx\"\n";
constexpr std::string_view userAuth = "{\"OPENAI_API_KEY\": \"sk-users-own\", \"tokens\": {\"id\": 1}}";

class CodexRestore : public ::testing::Test {
 protected:
  testing::sandbox box;
  fs::path home = box.codexHome;

  void apply(std::string_view stamp, std::string_view key, std::string_view model = "gpt-5.2") {
    ASSERT_FALSE(writeCodexConfigIn(home, key, model, "high", stamp, origin));
  }
  std::string read(std::string_view name) { return readFile(home / pathOf(name)).value_or("<missing>"); }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const restorePoint& p : restorePoints(home)) out.push_back(p.id);
    return out;
  }
};

// The original is kept by the first apply, survives any number of later ones, and comes back byte
// for byte; the files it replaced are backed up, so the restore itself can be undone.
TEST_F(CodexRestore, TheOriginalIsKeptForGoodAndComesBackExactly) {
  ASSERT_FALSE(createPrivateDirs(home));
  ASSERT_FALSE(writePrivateFile(home / "config.toml", userConfig));
  ASSERT_FALSE(writePrivateFile(home / "auth.json", userAuth));
  for (int i = 0; i < 5; ++i) apply("20261216-09000" + std::to_string(i), "sk-" + std::to_string(i));
  EXPECT_EQ(ids(), (std::vector<std::string>{"original", "20261216-090004", "20261216-090003", "20261216-090002"}));
  std::vector<restorePoint> points = restorePoints(home);
  EXPECT_EQ(points[0].model, "o3");
  EXPECT_EQ(points[0].provider, "");
  EXPECT_EQ(points[1].provider, "veltrania");
  EXPECT_EQ(points[1].model, "gpt-5.2");

  std::string applied = read("config.toml");
  ASSERT_FALSE(restoreCodexConfigIn(home, "original", "20261217-100000"));
  EXPECT_EQ(read("config.toml"), userConfig);
  EXPECT_EQ(read("auth.json"), userAuth);
  EXPECT_EQ(read("config.toml.bak-20261217-100000"), applied);
  EXPECT_EQ(read("auth.json.bak-20261217-100000"), codexAuthText("sk-4"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"original", "20261217-100000", "20261216-090004", "20261216-090003"}));

  // Undone, and the original is still the user's, not what a later apply found.
  ASSERT_FALSE(restoreCodexConfigIn(home, "20261217-100000", "20261217-100001"));
  EXPECT_EQ(read("config.toml"), applied);
  apply("20261217-100002", "sk-5");
  ASSERT_FALSE(restoreCodexConfigIn(home, "original", "20261217-100003"));
  EXPECT_EQ(read("config.toml"), userConfig);
}

// A machine where Codex had no files: the original is "nothing", and restoring it removes both
// files, leaving no empty config.toml behind.
TEST_F(CodexRestore, AnOriginalOfNothingRemovesTheHelpersFiles) {
  apply("20261216-090000", "sk-1");
  apply("20261216-090001", "sk-2", "gpt-5.1-codex");
  std::vector<restorePoint> points = restorePoints(home);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_TRUE(points[0].original);
  EXPECT_FALSE(points[0].hasConfig);
  EXPECT_EQ(restoreLinesOf(points[0], "20261216-120000").title, "Codex 原本没有配置文件");
  EXPECT_EQ(restoreLinesOf(points[1], "20261216-120000").sub, "Veltrania 中转站 · gpt-5.2");

  ASSERT_FALSE(restoreCodexConfigIn(home, "original", "20261216-100000"));
  EXPECT_FALSE(fs::exists(home / "config.toml"));
  EXPECT_FALSE(fs::exists(home / "auth.json"));
  EXPECT_EQ(read("config.toml.bak-20261216-100000"), codexConfigText("", "gpt-5.1-codex", "high", origin));
}

// Apply twice, go back to the first backup: both files as they were before the second apply.
TEST_F(CodexRestore, ABackupComesBackBothFilesTogether) {
  apply("20261216-090000", "sk-1", "gpt-5");
  std::string firstConfig = read("config.toml"), firstAuth = read("auth.json");
  apply("20261216-090001", "sk-2", "gpt-5.2");
  ASSERT_FALSE(restoreCodexConfigIn(home, "20261216-090001", "20261216-100000"));
  EXPECT_EQ(read("config.toml"), firstConfig);
  EXPECT_EQ(read("auth.json"), firstAuth);

  // auth.json cannot be replaced: config.toml stays as it was too.
  std::string before = read("config.toml");
  fs::remove(home / "auth.json");
  fs::create_directories(home / "auth.json" / "blocker");
  EXPECT_TRUE(restoreCodexConfigIn(home, "20261216-100000", "20261216-100001"));
  EXPECT_EQ(read("config.toml"), before);
}

// Helpers older than this one kept no original: their backups list as they are, and a file that
// already names the relay is no original either.
TEST_F(CodexRestore, NoOriginalWhereTheHelperHadBeenBefore) {
  for (bool oldBackup : {true, false}) {
    fs::path h = box.root / pathOf(oldBackup ? "旧 home" : "home’s");
    ASSERT_FALSE(createPrivateDirs(h));
    ASSERT_FALSE(writePrivateFile(h / "config.toml", codexConfigText(userConfig, "gpt-5", "high", origin)));
    if (oldBackup) {
      ASSERT_FALSE(writePrivateFile(h / "config.toml.bak-20250101-080000", userConfig));
    }
    ASSERT_FALSE(writeCodexConfigIn(h, "sk-1", "gpt-5.2", "high", "20261216-090000", origin));
    std::vector<restorePoint> points = restorePoints(h);
    ASSERT_FALSE(points.empty());
    EXPECT_FALSE(points[0].original) << oldBackup;
    EXPECT_FALSE(fs::exists(h / pathOf(originalFolder))) << oldBackup;
  }
}

// What is listed and restored comes from files anyone can write: it is read as data, and a name
// that is not a stamp leads nowhere.
TEST_F(CodexRestore, OddFilesAreDataAndOddNamesLeadNowhere) {
  apply("20261216-090000", "sk-1");
  apply("20261216-090001", "sk-2");
  ASSERT_FALSE(writePrivateFile(home / "config.toml.bak-20261216-090002", "model = \"$(calc)\"\n[[[broken"));
  ASSERT_FALSE(writePrivateFile(home / "config.toml.bak-20261216-0900", "x"));
  ASSERT_FALSE(writePrivateFile(home / "config.toml.bak-2026121A-090000", "x"));
  std::vector<restorePoint> points = restorePoints(home);
  ASSERT_EQ(points.size(), 3u);  // the original, two stamps of the applies, the broken one
  EXPECT_EQ(points[1].id, "20261216-090002");
  EXPECT_FALSE(points[1].readable);
  EXPECT_EQ(restoreLinesOf(points[1], "").sub, "config.toml 无法读取");

  std::string config = read("config.toml");
  for (const char* id : {"../../etc", "2026121A-090000", "20261216-0900", "20261216-090009", "", "original/.."}) {
    EXPECT_TRUE(restoreCodexConfigIn(home, id, "20261216-100000")) << id;
  }
  EXPECT_EQ(read("config.toml"), config);

  // A backup that cannot be read changes nothing.
  fs::create_directories(home / "auth.json.bak-20261216-090003" / "blocker");
  ASSERT_FALSE(writePrivateFile(home / "config.toml.bak-20261216-090003", "model = \"o3\"\n"));
  EXPECT_TRUE(restoreCodexConfigIn(home, "20261216-090003", "20261216-100000"));
  EXPECT_EQ(read("config.toml"), config);

  // A damaged record of the original is no original.
  ASSERT_FALSE(replaceFile(home / pathOf(originalFolder) / "kept.json", "{\"config.toml\": \"yes\"}"));
  EXPECT_NE(restorePoints(home).front().id, "original");
  EXPECT_TRUE(restoreCodexConfigIn(home, "original", "20261216-100000"));
}

// A restore that fails keeps the backup it was asked for (pruning comes after both writes), and
// pruning keeps the two files of a stamp together.
TEST_F(CodexRestore, PruningNeverTakesHalfAPairOrTheBackupAskedFor) {
  ASSERT_FALSE(createPrivateDirs(home));
  ASSERT_FALSE(writePrivateFile(home / "auth.json", userAuth));  // a ChatGPT login: no config.toml
  ASSERT_FALSE(writePrivateFile(home / "config.toml.bak-mine", "the user's own copy"));
  for (int i = 0; i < 3; ++i) apply("20261216-09000" + std::to_string(i), "sk-" + std::to_string(i));
  EXPECT_EQ(ids(), (std::vector<std::string>{"original", "20261216-090002", "20261216-090001", "20261216-090000"}))
      << "a file named like a backup by hand is no sign of an earlier helper";

  // The oldest of three asked for while auth.json cannot be replaced: nothing changes, and it is
  // still there to be asked for again.
  std::string config = read("config.toml");
  fs::remove(home / "auth.json");
  fs::create_directories(home / "auth.json" / "blocker");
  EXPECT_TRUE(restoreCodexConfigIn(home, "20261216-090000", "20261216-100000"));
  EXPECT_EQ(read("config.toml"), config);
  EXPECT_EQ(ids().back(), "20261216-090000");
  fs::remove_all(home / "auth.json");
  ASSERT_FALSE(writePrivateFile(home / "auth.json", userAuth));

  // Back to the original (no config.toml), then an apply whose backup holds only auth.json: the
  // stamps pruned go whole, so no older backup is left with one of its two files.
  ASSERT_FALSE(restoreCodexConfigIn(home, "original", "20261216-100001"));
  apply("20261216-100002", "sk-9");
  EXPECT_EQ(ids(), (std::vector<std::string>{"original", "20261216-100002", "20261216-100001", "20261216-090002"}));
  for (const restorePoint& p : restorePoints(home)) {
    if (p.original) continue;
    EXPECT_EQ(p.hasConfig, p.id != "20261216-100002") << p.id;
    EXPECT_TRUE(p.hasAuth) << p.id;
  }
  EXPECT_FALSE(fs::exists(home / "config.toml.bak-20261216-090001"));
  EXPECT_EQ(read("config.toml.bak-mine"), "the user's own copy");
}

TEST(RestoreTime, ReadsAsTheListShowsIt) {
  struct {
    const char* stamp;
    const char* today;
    const char* shown;
  } cases[] = {
      {"20261217-140305", "20261217-235959", "今天 14:03"},
      {"20261215-094100", "20261217-100000", "12月15日 09:41"},
      {"20260105-000000", "20261217-100000", "1月5日 00:00"},
      {"20251231-235900", "20260101-000100", "2025年12月31日 23:59"},
      {"2025123-235900", "20260101-000100", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(restoreTimeText(c.stamp, c.today), c.shown) << c.stamp;

  // Two backups in one minute are told apart by their seconds; the others keep minutes.
  std::vector<restorePoint> points = {{"original", true, true, true},
                                      {"20261217-140359", false, true, true},
                                      {"20261217-140305", false, true, true},
                                      {"20261217-130305", false, true, true}};
  std::vector<std::string> titles;
  for (const restoreLines& l : restoreListLines(points, "20261217-150000")) titles.push_back(l.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"使用中转站之前的配置", "今天 14:03:59", "今天 14:03:05", "今天 13:03"}));
}

}  // namespace
}  // namespace veltrania
