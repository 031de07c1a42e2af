// Reads config.toml the way the rewrite needs it: statement by statement, each a table header, a
// key with its value, or a line that is neither (blank, comment, or something unreadable). It
// knows just enough TOML to tell which table or key a line names (bare, quoted and dotted keys,
// blanks inside brackets, trailing comments) and where a value ends (multi-line strings, arrays
// over several lines). What it cannot make sense of it takes one line at a time, as a plain line
// reader would, so a broken file is not swallowed whole.
#pragma once

#include <cstddef>
#include <string>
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

// The statements of a text already split into lines (without their line feeds), in order; together
// they cover every line once.
std::vector<tomlStatement> tomlStatements(const std::vector<std::string>& lines);

}  // namespace veltrania
