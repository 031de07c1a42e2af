/*
 * Checks the UTF-8 and UTF-16 converters: valid text round-trips unchanged, and malformed input on
 * either side turns into replacement characters instead of being dropped or passed through.
 */
#include <gtest/gtest.h>

#include "core/utf.h"

namespace veltrania {
namespace {

TEST(Utf, RoundTripsChineseQuotesAndAstralCharacters) {
  std::string text = "C:\\Users\\张伟\\Bob’s 😀";
  EXPECT_EQ(utf8(utf16(text)), text);
  // A character outside the Basic Multilingual Plane must become a two-unit surrogate pair.
  EXPECT_EQ(utf16("😀"), std::u16string(u"\xD83D\xDE00"));
}

TEST(Utf, InvalidInputBecomesReplacementCharacter) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},                  // stray byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong slash
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xE5\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // cut short
  };
  // Each byte that cannot start or continue a valid sequence yields its own replacement, so a
  // truncated three-byte sequence gives two.
  for (const auto& c : cases) EXPECT_EQ(utf8(utf16(c.in)), c.out) << c.in;
  // A lone high surrogate with no low surrogate after it also becomes one replacement character.
  EXPECT_EQ(utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace veltrania
