// Which key Codex holds: read from auth.json, named by the session or by the note of what the
// helper wrote last, and never taken on the note's word alone.
#include <gtest/gtest.h>

#include "codexconfig/config.h"
#include "codexconfig/held.h"
#include "core/sha256.h"

namespace veltrania {
namespace {

TEST(HeldKey, AuthJsonIsReadAsCodexReadsIt) {
  EXPECT_EQ(authKey(codexAuthText("sk-a\"b\\c")), "sk-a\"b\\c");
  EXPECT_EQ(authKey(R"({"OPENAI_API_KEY": "sk-x", "other": 1})"), "sk-x");
  for (const char* none : {"", "{}", "[]", R"({"OPENAI_API_KEY": ""})", R"({"OPENAI_API_KEY": 5})", "not json",
                           "\xEF\xBB\xBF{\"OPENAI_API_KEY\": \"sk-x\"}", R"({"OPENAI_API_KEY": "sk-x", "OPENAI_API_KEY": "sk-y"})"}) {
    EXPECT_EQ(authKey(none), std::nullopt) << none;
  }
}

TEST(HeldKey, NamedByTheSessionOrByANoteThatMatchesTheFile) {
  writtenKey note{4, sha256Hex("sk-old")};
  session s{"app", "sk-new", 12};
  struct {
    const char* what;
    std::optional<std::string> key;
    std::optional<writtenKey> note;
    std::optional<session> s;
    heldKey want;
  } cases[] = {
      {"no key in auth.json", std::nullopt, note, s, {false, 0}},
      {"the session's key", "sk-new", note, s, {true, 12}},
      {"the key noted last (a switch that never reached Codex)", "sk-old", note, s, {true, 4}},
      {"noted, signed out", "sk-old", note, std::nullopt, {true, 4}},
      {"a key nobody noted", "sk-someone", note, s, {true, 0}},
      {"a note for another file", "sk-someone", writtenKey{4, sha256Hex("sk-someone ")}, s, {true, 0}},
      {"no note", "sk-old", std::nullopt, s, {true, 0}},
  };
  for (const auto& c : cases) {
    heldKey got = identifyHeldKey(c.key, c.note, c.s);
    EXPECT_EQ(got.any, c.want.any) << c.what;
    EXPECT_EQ(got.id, c.want.id) << c.what;
  }
  // The note holds no key, only its digest.
  std::string text = writtenKeyJson(note);
  EXPECT_EQ(text.find("sk-old"), std::string::npos);
}

}  // namespace
}  // namespace veltrania
