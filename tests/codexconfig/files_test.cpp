/*
 * Tests how writeCodexConfigIn writes Codex's config.toml and auth.json into a sandboxed home, and
 * how replaceFile and pruneBackups behave underneath it. The CodexFiles fixture gives each test a
 * fresh sandbox and points home at its Codex folder. Its helpers write with a fixed model, effort
 * and relay origin, list the folder's names in sorted order, and read a file. Each test makes one
 * or more writes with chosen stamps and then checks the file names, contents, permissions and
 * links left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "codexconfig/config.h"
#include "core/state.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

// Passed to every write and to codexConfigText, so the expected config texts are built with the
// same relay address.
constexpr std::string_view origin = "https://relay.example";

class CodexFiles : public ::testing::Test {
 protected:
  testing::sandbox box;
  // Initialised from box, which is declared first and so is constructed first; swapping the two
  // members would read an unbuilt sandbox.
  fs::path home = box.codexHome;

  // The stamp becomes the ".bak-<stamp>" suffix of any backups this write makes. A falsy error
  // means success, hence ASSERT_FALSE.
  error write(std::string_view stamp, std::string_view key = "sk-key") {
    return writeCodexConfigIn(home, key, "gpt-5.2", "high", stamp, origin);
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    // Only top-level names are listed, and they are sorted so that comparisons with literal
    // vectors do not depend on directory order.
    for (const auto& e : fs::directory_iterator(home)) names.push_back(pathText(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }
  // A missing file reads as "<missing>", so it compares unequal to any expected text instead of
  // ending the test.
  std::string read(std::string_view name) { return readFile(home / pathOf(name)).value_or("<missing>"); }
};

TEST_F(CodexFiles, FirstWriteCreatesTheFolderAndBothFilesWithoutBackups) {
  // Quotes and a backslash in the key check JSON escaping: sk-"odd"\key must be stored as
  // sk-\"odd\"\\key.
  ASSERT_FALSE(write("20261216-090000", R"(sk-"odd"\key)"));
  // The first write also keeps a record that Codex had neither file.
  EXPECT_EQ(files(), (std::vector<std::string>{"auth.json", "config.toml", "veltrania-original"}));
  EXPECT_EQ(read("auth.json"), "{\n  \"OPENAI_API_KEY\": \"sk-\\\"odd\\\"\\\\key\"\n}\n");
  EXPECT_EQ(read("config.toml"), codexConfigText("", "gpt-5.2", "high", origin));
#ifndef _WIN32
  // Owner-only access: the folder is rwx for the owner alone, and both files are rw for the owner
  // alone.
  EXPECT_EQ(fs::status(home).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(home / "config.toml").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home / "auth.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(CodexFiles, BackupsShareAStampAndThreeOfEachRemain) {
  createPrivateDirs(home);
  writePrivateFile(home / "config.toml", "# mine\nmodel = \"o3\"\n");
  writePrivateFile(home / "auth.json", "{\"OPENAI_API_KEY\": \"old\", \"tokens\": 1}");
  // Both existing files are backed up under the same stamp before being replaced.
  ASSERT_FALSE(write("20261216-090001", "sk-1"));
  EXPECT_EQ(read("config.toml.bak-20261216-090001"), "# mine\nmodel = \"o3\"\n");
  EXPECT_EQ(read("auth.json.bak-20261216-090001"), "{\"OPENAI_API_KEY\": \"old\", \"tokens\": 1}");
  EXPECT_EQ(read("auth.json"), "{\n  \"OPENAI_API_KEY\": \"sk-1\"\n}\n");  // other keys are gone

  std::string secondConfig = read("config.toml");
  ASSERT_FALSE(write("20261216-090002", "sk-2"));
  ASSERT_FALSE(write("20261216-090003", "sk-3"));
  // Nine names: the two live files, veltrania-original, and backups stamped 090001, 090002 and
  // 090003 for each file.
  EXPECT_EQ(files().size(), 9u);
  ASSERT_FALSE(write("20261216-090004", "sk-4"));
  // The fourth write prunes the 090001 pair, so three backups of each file remain.
  EXPECT_EQ(files(), (std::vector<std::string>{
                         "auth.json", "auth.json.bak-20261216-090002", "auth.json.bak-20261216-090003",
                         "auth.json.bak-20261216-090004", "config.toml", "config.toml.bak-20261216-090002",
                         "config.toml.bak-20261216-090003", "config.toml.bak-20261216-090004", "veltrania-original"}));
  // The backup stamped 090002 holds what was there before that write, which is the config written
  // at 090001.
  EXPECT_EQ(read("config.toml.bak-20261216-090002"), secondConfig);
  EXPECT_EQ(read("auth.json.bak-20261216-090004"), "{\n  \"OPENAI_API_KEY\": \"sk-3\"\n}\n");
}

TEST_F(CodexFiles, SameSecondReplacesTheBackup) {
  ASSERT_FALSE(write("20261216-100000", "sk-1"));
  ASSERT_FALSE(write("20261216-100000", "sk-2"));
  ASSERT_FALSE(write("20261216-100000", "sk-3"));
  // The first write had nothing to back up. The second backs up sk-1 at this stamp, and the third
  // overwrites that backup with sk-2.
  EXPECT_EQ(read("auth.json.bak-20261216-100000"), "{\n  \"OPENAI_API_KEY\": \"sk-2\"\n}\n");
  // Five names: two live files, veltrania-original, and one backup of each.
  EXPECT_EQ(files().size(), 5u);
}

TEST_F(CodexFiles, PruneLeavesOtherFilesAlone) {
  createPrivateDirs(home);
  for (const char* name : {"config.toml.bak-1", "config.toml.bak-2", "config.toml.bak-3", "config.toml.bak-4",
                           "config.toml.bak-5", "config.toml.bak", "config.toml.orig", "auth.json.bak-0"}) {
    writePrivateFile(home / name, "x");
  }
  // Only names of the form config.toml.bak-<suffix> are candidates; the three greatest by name are
  // kept.
  pruneBackups(home / "config.toml");
  EXPECT_EQ(files(), (std::vector<std::string>{"auth.json.bak-0", "config.toml.bak", "config.toml.bak-3",
                                               "config.toml.bak-4", "config.toml.bak-5", "config.toml.orig"}));
  // The return value is ignored; the call only has to return normally.
  pruneBackups(box.root / "nowhere" / "config.toml");  // a folder that cannot be listed is no error
}

TEST_F(CodexFiles, UnwritableConfigLeavesAuthAlone) {
  // A folder in config.toml's place makes the replacement fail, so the write errors before
  // auth.json is touched.
  createPrivateDirs(home / "config.toml");  // a folder where the file should be
  writePrivateFile(home / "auth.json", "keep me");
  EXPECT_TRUE(write("20261216-110000"));
  EXPECT_EQ(read("auth.json"), "keep me");
  // Nothing half-written is left behind.
  for (const auto& name : files()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST_F(CodexFiles, HomeThatCannotBeCreatedChangesNothing) {
  // A plain file as a parent of home makes the folder impossible to create.
  writePrivateFile(box.root / "plain file", "x");
  home = box.root / "plain file" / "codex";
  EXPECT_TRUE(write("20261216-120000"));
  EXPECT_FALSE(fs::exists(home));
}

#ifndef _WIN32
// Dotfiles kept in a folder of their own and linked into Codex's home: the links stay links, and
// what they point at gets the new text, replaced whole in its own folder.
TEST_F(CodexFiles, LinkedFilesAreWrittenThroughTheirLinks) {
  // A non-ASCII name with a space checks path conversion along the link chain.
  fs::path dotfiles = box.root / pathOf("点 files");
  ASSERT_FALSE(createPrivateDirs(dotfiles / "codex"));
  ASSERT_FALSE(createPrivateDirs(home));
  ASSERT_FALSE(writePrivateFile(dotfiles / "codex" / "config.toml", "# mine\nmodel = \"o3\"\n"));
  ASSERT_FALSE(writePrivateFile(dotfiles / "auth.json", "{\"OPENAI_API_KEY\": \"old\"}"));
  // A relative link target is resolved against the link's own folder, so it is made relative to
  // home.
  fs::create_symlink(fs::relative(dotfiles / "codex" / "config.toml", home), home / "config.toml");  // relative
  // A chain of links: home/auth.json points to "second link", which points to dotfiles/auth.json.
  fs::create_symlink(dotfiles / "second link", home / "auth.json");  // absolute, to a link
  fs::create_symlink("auth.json", dotfiles / "second link");

  ASSERT_FALSE(write("20261216-130000", "sk-new"));
  EXPECT_TRUE(fs::is_symlink(home / "config.toml"));
  EXPECT_TRUE(fs::is_symlink(home / "auth.json"));
  EXPECT_TRUE(fs::is_symlink(dotfiles / "second link"));
  EXPECT_EQ(readFile(dotfiles / "codex" / "config.toml"),
            codexConfigText("# mine\nmodel = \"o3\"\n", "gpt-5.2", "high", origin));
  EXPECT_EQ(readFile(dotfiles / "auth.json"), codexAuthText("sk-new"));
  // Backups land in home under the link names and hold the target's old text.
  EXPECT_EQ(read("config.toml.bak-20261216-130000"), "# mine\nmodel = \"o3\"\n");
  EXPECT_EQ(read("auth.json.bak-20261216-130000"), "{\"OPENAI_API_KEY\": \"old\"}");
  // Temporary files are made beside the resolved target, so the whole tree is searched, not just
  // home.
  for (const auto& e : fs::recursive_directory_iterator(box.root)) {
    EXPECT_EQ(pathText(e.path().filename()).find(".tmp-"), std::string::npos) << pathText(e.path());
  }

  // A link to nothing yet is written through as well; a loop of links is an error, not a file.
  fs::remove(dotfiles / "codex" / "config.toml");
  // A dangling link is followed, and its missing target is created.
  ASSERT_FALSE(replaceFile(home / "config.toml", "fresh"));
  EXPECT_EQ(readFile(dotfiles / "codex" / "config.toml"), "fresh");
  fs::create_symlink("loop b", box.root / "loop a");
  fs::create_symlink("loop a", box.root / "loop b");
  // Two links pointing at each other give an error, and the link is not replaced by a file.
  EXPECT_TRUE(replaceFile(box.root / "loop a", "x"));
  EXPECT_TRUE(fs::is_symlink(box.root / "loop a"));
}
#endif

TEST(ReplaceFile, OverwritesWholeAndLeavesNoTemporaryFile) {
  testing::sandbox box;
  fs::path target = box.root / pathOf("配置 ’s.toml");
  ASSERT_FALSE(replaceFile(target, "first version, longer"));
  // A shorter second text checks that no tail of the longer first version survives.
  ASSERT_FALSE(replaceFile(target, "second"));
  EXPECT_EQ(readFile(target), "second");
  for (const auto& e : fs::directory_iterator(box.root)) {
    EXPECT_EQ(pathText(e.path().filename()).find(".tmp-"), std::string::npos);
  }
}

// auth.json cannot be written: config.toml goes back to what it was, so Codex never gets a model
// chosen for a key it does not hold.
TEST(CodexFilesTogether, BothOrNeither) {
  // Runs once with an earlier config.toml and once without, since the rollback differs between
  // them.
  for (bool hadConfig : {true, false}) {
    testing::sandbox box;
    fs::path home = box.codexHome;
    ASSERT_FALSE(createPrivateDirs(home));
    std::string before = codexConfigText("", "old-model", "high", origin);
    if (hadConfig) ASSERT_FALSE(writePrivateFile(home / "config.toml", before));
    // A folder with an entry inside stands where auth.json should be, so it can be neither
    // replaced nor removed.
    fs::create_directories(home / "auth.json" / "blocker");  // auth.json cannot be replaced
    error e = writeCodexConfigIn(home, "sk-new", "new-model", "high", "20261216-090000", origin);
    ASSERT_TRUE(e);
    // The config written first is rolled back: restored to its old text, or removed when there was
    // none.
    if (hadConfig) {
      EXPECT_EQ(readFile(home / "config.toml"), before);
    } else {
      EXPECT_FALSE(fs::exists(home / "config.toml"));
    }
  }
}

}  // namespace
}  // namespace veltrania
