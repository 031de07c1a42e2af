// Which key Codex holds: read from auth.json, named by the session or by the note of what the
// helper wrote last, and never taken on the note's word alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "codexconfig/config.h"
#include "codexconfig/held.h"
#include "core/sha256.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

TEST(HeldKey, AuthJsonIsReadAsCodexReadsIt) {
  // Escaping by codexAuthText round-trips through authKey.
  EXPECT_EQ(authKey(codexAuthText("sk-a\"b\\c")), "sk-a\"b\\c");
  EXPECT_EQ(authKey(R"({"OPENAI_API_KEY": "sk-x", "other": 1})"), "sk-x");
  for (const char* none :
       {"", "{}", "[]", R"({"OPENAI_API_KEY": ""})", R"({"OPENAI_API_KEY": 5})", "not json",
        "\xEF\xBB\xBF{\"OPENAI_API_KEY\": \"sk-x\"}", R"({"OPENAI_API_KEY": "sk-x", "OPENAI_API_KEY": "sk-y"})"}) {
    EXPECT_EQ(authKey(none), std::nullopt) << none;
  }
}

TEST(HeldKey, NamedByTheSessionOrByANoteThatMatchesTheFile) {
  // Each note pairs a key id with the SHA-256 hex digest of the key that was written.
  std::vector<writtenKey> notes = {{4, sha256Hex("sk-old")}, {3, sha256Hex("sk-older")}};
  session s{"app", "sk-new", 12};
  struct {
    const char* what;
    std::string key;
    std::vector<writtenKey> notes;
    std::optional<session> s;
    std::int64_t want;
  } cases[] = {
      {"no key in auth.json", "", notes, s, 0},
      {"the session's key", "sk-new", notes, s, 12},
      {"the key noted last (a switch that never reached Codex)", "sk-old", notes, s, 4},
      {"an older key noted (a backup restored)", "sk-older", notes, s, 3},
      {"noted, signed out", "sk-old", notes, std::nullopt, 4},
      {"a key nobody noted", "sk-someone", notes, s, 0},
      {"a note for another key", "sk-someone", {{4, sha256Hex("sk-someone ")}}, s, 0},
      {"no note", "sk-old", {}, s, 0},
  };
  // The result is the matching key id, or 0 when neither the session nor a note accounts for the
  // key.
  for (const auto& c : cases) EXPECT_EQ(identifyHeldKey(c.key, c.notes, c.s), c.want) << c.what;
}

TEST(HeldKey, NotesKeepTheNewestOfEachKeyAndReadTheOldSingleNote) {
  std::vector<writtenKey> notes;
  // 20 notes over 18 keys: i=18 and i=19 reuse sk-0 and sk-1, replacing their older notes, and the
  // list is capped at 16.
  for (int i = 0; i < 20; ++i) notes = withWrittenKey(notes, {i, sha256Hex("sk-" + std::to_string(i % 18))});
  EXPECT_EQ(notes.size(), 16u);
  // The newest note comes first.
  EXPECT_EQ(notes.front(), (writtenKey{19, sha256Hex("sk-1")}));
  EXPECT_EQ(
      std::count_if(notes.begin(), notes.end(), [](const writtenKey& k) { return k.sha256 == sha256Hex("sk-1"); }), 1);

  testing::sandbox box;
  fs::path file = box.root / "codex-key.json";
  ASSERT_FALSE(writePrivateFile(file, writtenKeysJson(notes)));
  EXPECT_EQ(readWrittenKeys(file), notes);
  // The older single-object form is read as a one-entry list.
  ASSERT_FALSE(writePrivateFile(file, R"({"key_id": 4, "sha256": "abc"})"));
  EXPECT_EQ(readWrittenKeys(file), (std::vector<writtenKey>{{4, "abc"}}));
  ASSERT_FALSE(writePrivateFile(file, "not json"));
  // Text that cannot be parsed yields no notes.
  EXPECT_TRUE(readWrittenKeys(file).empty());
  // The note holds no key, only its digest.
  EXPECT_EQ(writtenKeysJson(notes).find("sk-"), std::string::npos);
}

}  // namespace
}  // namespace veltrania
