// Reads config.toml the way the rewrite needs it: statement by statement, each a table header, a
// key with its value, or a line that is neither (blank, comment, or something unreadable). It
// knows just enough TOML to tell which table or key a line names (bare, quoted and dotted keys,
// blanks inside brackets, trailing comments) and where a value ends (multi-line strings, arrays
// over several lines). What it cannot make sense of it takes one line at a time, as a plain line
// reader would, so a broken file is not swallowed whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrania {

struct tomlStatement {
  enum class kind { other, header, key };
  kind what = kind::other;
  // A header's table path (empty when the header cannot be read) or a key's path. A key line
  // that is not proper TOML gets the text before its first "=", trimmed, as its one segment.
  std::vector<std::string> path;
  bool arrayTable = false;  // [[...]]
  std::size_t first = 0;    // first and last line, both included
  std::size_t last = 0;
  std::size_t valueAt = 0;  // a key's value begins at this byte of its first line, past the "="
};

// The text split at line feeds, a carriage return before a line feed dropped (an empty text is one
// empty line).
std::vector<std::string> tomlLines(std::string_view text);

// The statements of a text already split into lines (without their line feeds), in order; together
// they cover every line once.
std::vector<tomlStatement> tomlStatements(const std::vector<std::string>& lines);
// The same for text that has to be TOML to be of use: nullopt as soon as a value runs on to the end
// of the text. Where tomlStatements reads such a text on line by line from each value that never
// ends, which takes time in the square of its length, this stops.
std::optional<std::vector<tomlStatement>> strictTomlStatements(const std::vector<std::string>& lines);

// One past the end of the value that begins at `at` of `text` (a string, an array or inline table
// with everything in it, or a plain value up to a comma, closing bracket, comment or line end,
// without the blanks before them); npos when it does not end.
std::size_t tomlValueEnd(std::string_view text, std::size_t at);

// The members of the inline table whose "{" is at `at` of `text`, in order, with where each
// value is; nullopt when it is not an inline table that can be read.
struct tomlMember {
  std::vector<std::string> path;
  std::size_t valueAt = 0, valueEnd = 0;
};
std::optional<std::vector<tomlMember>> inlineMembers(std::string_view text, std::size_t at);

// How deeply the text nests, as a TOML reader descends into it: brackets and braces open, plus
// the dots of the key path being read. Strings and comments do not count; the count stops at a
// string that does not end, where a reader would stop too.
std::size_t tomlNesting(std::string_view text);

}  // namespace veltrania
