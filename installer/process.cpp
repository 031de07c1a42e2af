/*
 * Builds Windows command lines and finds programs on PATH. commandLine joins arguments with single
 * spaces, each quoted by quoteArg's rules, and findOnPath walks a PATH value one entry at a time.
 */
#include "installer/process.h"

namespace veltrania {

processAttrs hidden() { return {true, 0x08000000}; }

std::string quoteArg(std::string_view arg) {
  // An empty argument is quoted as "" so it stays an argument. One without blanks, tabs, line
  // feeds or quotes passes unchanged, backslashes and all.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // For example, a\"b becomes "a\\\"b": the one backslash before the quote turns into three.
    if (c == '"') {
      // Backslashes in front of a quote are doubled, and the quote itself is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so that it stays a closing quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string commandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += quoteArg(a);
  }
  return line;
}

std::optional<fs::path> findOnPath(std::string_view name, std::string_view pathValue, char separator) {
  while (true) {
    auto sep = pathValue.find(separator);
    std::string_view entry = pathValue.substr(0, sep);
    // A quoted entry such as "C:\Program Files\X" is used without its quotes. Empty and relative
    // entries are skipped, and the error_code overload keeps an unreadable folder from throwing.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) {
      fs::path dir = pathOf(entry);
      if (dir.is_absolute()) {
        std::error_code ec;
        fs::path candidate = dir / pathOf(name);
        if (fs::is_regular_file(candidate, ec)) return candidate;
      }
    }
    // The last entry has no separator after it, so the search ends once that entry has been tried.
    if (sep == std::string_view::npos) return std::nullopt;
    pathValue.remove_prefix(sep + 1);
  }
}

}  // namespace veltrania
