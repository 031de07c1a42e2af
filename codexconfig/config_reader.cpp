#include "codexconfig/config_reader.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <vector>

#include "codexconfig/config_statements.h"
#include "core/utf.h"

namespace veltrania {

namespace {

// Far beyond any configuration a person writes, and shallow enough for the reader's recursion on
// a thread's stack, and for its time over key paths.
constexpr std::size_t maxNesting = 32;

bool startsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// A key that holds a value (an array, an inline table, a string) and is written into as a table
// later: not TOML, and a shape the reader does not always refuse cleanly (toml11 3.7 crashes on
// `x = []` followed by `[x.y]`), so it is found here first.
bool extendsAValue(const std::vector<tomlStatement>& statements) {
  std::set<std::vector<std::string>> values;
  // Whether the key of a value is a part of `path` that leads into it (or all of it, if orEqual).
  auto inside = [&](const std::vector<std::string>& path, bool orEqual) {
    std::vector<std::string> prefix;
    for (std::size_t n = 0; n < path.size(); ++n) {
      prefix.push_back(path[n]);
      if ((n + 1 < path.size() || orEqual) && values.contains(prefix)) return true;
    }
    return false;
  };
  std::optional<std::vector<std::string>> table = std::vector<std::string>();
  for (const tomlStatement& st : statements) {
    if (st.what == tomlStatement::kind::header) {
      if (st.path.empty()) {
        table.reset();
        continue;
      }
      if (inside(st.path, true)) return true;
      if (st.arrayTable) {
        // A new element of the array: what the last one held is gone.
        for (auto it = values.lower_bound(st.path); it != values.end() && startsWith(*it, st.path);) {
          it = values.erase(it);
        }
      }
      table = st.path;
    } else if (st.what == tomlStatement::kind::key && table) {
      std::vector<std::string> full = *table;
      full.insert(full.end(), st.path.begin(), st.path.end());
      if (inside(full, false)) return true;
      values.insert(std::move(full));
    }
  }
  return false;
}

bool validUtf8(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    utf8Char c = decodeUtf8(s, at);
    if (!c.valid) return false;
    at += c.len;
  }
  return true;
}

}  // namespace

std::string tomlAsVersion10(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::string open;  // the brackets and braces of values still open, innermost last
  auto inInline = [&] { return open.find('{') != std::string::npos; };
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '#') {
      std::size_t end = s.find('\n', i);
      if (end == std::string_view::npos) end = s.size();
      if (!inInline()) out.append(s.substr(i, end - i));  // TOML 1.0 has no comments inside them
      i = end;
      continue;
    }
    if (c == '\n' || c == '\r') {
      out += inInline() ? ' ' : c;
      ++i;
      continue;
    }
    if (c == '[' || c == '{') {
      open += c;
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
      if (c == '}') {
        // A comma before the closing brace.
        std::size_t last = out.find_last_not_of(" \t");
        if (last != std::string::npos && out[last] == ',') out.erase(last, 1);
      }
    } else if (c == '"' || c == '\'') {
      std::size_t end = tomlValueEnd(s, i);
      if (end == std::string_view::npos) end = s.size();
      std::string_view str = s.substr(i, end - i);
      if (c == '\'') {
        out.append(str);
      } else {
        // The escapes TOML 1.1 adds, as 1.0 writes them.
        for (std::size_t k = 0; k < str.size(); ++k) {
          if (str[k] != '\\' || k + 1 >= str.size()) {
            out += str[k];
            continue;
          }
          char e = str[k + 1];
          if (e == 'e') {
            out += "\\u001B";
            ++k;
          } else if (e == 'x' && k + 3 < str.size() && std::isxdigit(static_cast<unsigned char>(str[k + 2])) &&
                     std::isxdigit(static_cast<unsigned char>(str[k + 3]))) {
            out += "\\u00";
            out += str[k + 2];
            out += str[k + 3];
            k += 3;
          } else {
            out += str[k];
            out += e;
            ++k;
          }
        }
      }
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::optional<toml::value> readConfigToml(std::string_view text) noexcept {
  try {
    // toml11 reads past its buffer on some bytes that are not UTF-8; Codex refuses them anyway.
    if (!validUtf8(text)) return std::nullopt;
    if (tomlNesting(text) > maxNesting) return std::nullopt;
    auto statements = strictTomlStatements(tomlLines(text));
    if (!statements || extendsAValue(*statements)) return std::nullopt;
    std::istringstream in{tomlAsVersion10(text)};
    return toml::parse(in, "config.toml");
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace veltrania
