/*
 * Checks quote() against fixed expected strings for both TOML and JSON. It then parses JSON-quoted
 * values with nlohmann::json to show that a JSON reader gives back exactly the input, embedded NUL
 * and control bytes included.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codexconfig/quote.h"

namespace veltrania {
namespace {

TEST(Quote, EscapesWhatTomlAndJsonBothRead) {
  struct {
    std::string in;
    std::string toml;
    std::string json;
  } cases[] = {
      {"gpt-5.1-codex", R"("gpt-5.1-codex")", R"("gpt-5.1-codex")"},
      {R"(sk-"quoted"\back)", R"("sk-\"quoted\"\\back")", R"("sk-\"quoted\"\\back")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {"\a\v\x01\x7f", R"("\u0007\u000B\u0001\u007F")", R"("\u0007\u000B\u0001\u007F")"},
      {"模型 Bob’s", "\"模型 Bob’s\"", "\"模型 Bob’s\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\"", "\"bad\xEF\xBF\xBD\""},
      {"\xE2\x80\xA8\xEF\xBB\xBF\xC2\xA0", R"("\u2028\uFEFF\u00A0")", R"("\u2028\uFEFF\u00A0")"},
      {"\xF3\xB0\x80\x80", R"("\U000F0000")", R"("\uDB80\uDC00")"},  // private use, plane 15
      {"😀", "\"😀\"", "\"😀\""},
      {"", R"("")", R"("")"},
  };
  // Each row feeds one input to both formats, so the table shows where TOML and JSON quoting agree
  // and the one row where they differ: TOML uses an eight-digit \U escape and JSON a surrogate
  // pair.
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.in, quoteFormat::toml), c.toml) << c.in;
    EXPECT_EQ(quote(c.in, quoteFormat::json), c.json) << c.in;
  }
}

TEST(Quote, JsonReaderGivesTheValueBack) {
  // The explicit length 6 keeps the embedded NUL in the value; building the string from the
  // literal alone would stop just before it.
  for (std::string v :
       {std::string("sk-\"x\"\\y"), std::string("a\0b\x1f\a\v", 6), std::string("页\xF3\xB0\x80\x80 \xE2\x80\xA8")}) {
    EXPECT_EQ(nlohmann::json::parse(quote(v, quoteFormat::json)).get<std::string>(), v);
  }
}

}  // namespace
}  // namespace veltrania
