#include "codexconfig/config_statements.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "core/utf.h"

namespace veltrania {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isBareKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

struct cursor {
  std::string_view s;
  std::size_t at = 0;

  bool end() const { return at >= s.size(); }
  char peek() const { return end() ? '\0' : s[at]; }
  void skipBlanks() {
    while (!end() && isBlank(s[at])) ++at;
  }
  bool take(std::string_view t) {
    if (s.substr(at).substr(0, t.size()) != t) return false;
    at += t.size();
    return true;
  }
};

std::optional<char32_t> hexCode(cursor& c, int digits) {
  char32_t code = 0;
  for (int i = 0; i < digits; ++i, ++c.at) {
    char h = c.peek();
    int v = h >= '0' && h <= '9'   ? h - '0'
            : h >= 'a' && h <= 'f' ? h - 'a' + 10
            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                   : -1;
    if (v < 0) return std::nullopt;
    code = code * 16 + static_cast<char32_t>(v);
  }
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return code;
}

// A quoted key after its opening quote, up to and past the closing one, with escapes decoded,
// so that "model" and model name the same key.
std::optional<std::string> basicKey(cursor& c) {
  std::string out;
  while (!c.end()) {
    char ch = c.s[c.at++];
    if (ch == '"') return out;
    if (ch != '\\') {
      out += ch;
      continue;
    }
    char e = c.peek();
    ++c.at;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
      case 'U': {
        auto code = hexCode(c, e == 'u' ? 4 : 8);
        if (!code) return std::nullopt;
        appendUtf8(out, *code);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> literalKey(cursor& c) {
  auto close = c.s.find('\'', c.at);
  if (close == std::string_view::npos) return std::nullopt;
  std::string out(c.s.substr(c.at, close - c.at));
  c.at = close + 1;
  return out;
}

// A key path (bare, quoted or dotted, blanks around the dots) and the blanks after it.
std::optional<std::vector<std::string>> readKey(cursor& c) {
  std::vector<std::string> path;
  for (;;) {
    c.skipBlanks();
    std::optional<std::string> part;
    if (c.peek() == '"') {
      ++c.at;
      part = basicKey(c);
    } else if (c.peek() == '\'') {
      ++c.at;
      part = literalKey(c);
    } else if (isBareKeyChar(c.peek())) {
      std::size_t from = c.at;
      while (!c.end() && isBareKeyChar(c.peek())) ++c.at;
      part = std::string(c.s.substr(from, c.at - from));
    }
    if (!part) return std::nullopt;
    path.push_back(std::move(*part));
    c.skipBlanks();
    if (!c.take(".")) return path;
  }
}

// "[path]" or "[[path]]", with blanks inside and a comment after; an unreadable header keeps an
// empty path.
void readHeader(std::string_view trimmed, tomlStatement& st) {
  st.what = tomlStatement::kind::header;
  cursor c{trimmed};
  bool array = c.take("[[");
  if (!array) c.take("[");
  auto path = readKey(c);
  if (!path || !c.take(array ? "]]" : "]")) return;
  c.skipBlanks();
  if (!c.end() && c.peek() != '#') return;
  st.path = std::move(*path);
  st.arrayTable = array;
}

// Where a value that begins at lines[line][col] ends: the index of the line holding its end.
// Strings are skipped whole, so brackets, "#" and line breaks inside them mean nothing; arrays and
// inline tables may run over several lines. nullopt when it is still open at the end of the text.
std::optional<std::size_t> valueEnd(const std::vector<std::string>& lines, std::size_t line, std::size_t col) {
  int depth = 0;
  for (;;) {
    std::string_view s = lines[line];
    if (col >= s.size()) {
      if (depth == 0) return line;
      if (++line == lines.size()) return std::nullopt;
      col = 0;
      continue;
    }
    char c = s[col];
    if (c == '#') {
      col = s.size();
    } else if (c == '[' || c == '{') {
      ++depth, ++col;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
      ++col;
    } else if (c != '"' && c != '\'') {
      ++col;
    } else if (std::string_view quotes = c == '"' ? "\"\"\"" : "'''"; s.substr(col, 3) != quotes) {
      // One-line string: ends at its quote, or at the line's end if it is not closed.
      for (++col; col < s.size() && s[col] != c;) col += c == '"' && s[col] == '\\' ? 2 : 1;
      ++col;
    } else {
      // Multi-line string: its end may be lines away. An escaped character is passed over, which
      // also covers a backslash at a line's end; the closing quotes may be followed by up to two
      // more that belong to the content.
      for (col += 3;;) {
        if (col >= lines[line].size()) {
          if (++line == lines.size()) return std::nullopt;
          col = 0;
        } else if (c == '"' && lines[line][col] == '\\') {
          col += 2;
        } else if (std::string_view(lines[line]).substr(col, 3) == quotes) {
          for (col += 3; col < lines[line].size() && lines[line][col] == c;) ++col;
          break;
        } else {
          ++col;
        }
      }
    }
  }
}

// One past the string whose opening quote is at `at`; npos when it does not end (a one-line
// string ends at its line's end at the latest).
std::size_t stringEnd(std::string_view s, std::size_t at) {
  const char q = s[at];
  const bool basic = q == '"';
  const std::string_view triple = basic ? "\"\"\"" : "'''";
  if (s.substr(at, 3) == triple) {
    for (std::size_t i = at + 3; i < s.size();) {
      if (basic && s[i] == '\\') {
        i += 2;
      } else if (s.substr(i, 3) == triple) {
        // Up to two more quotes belong to the content.
        for (i += 3; i < s.size() && s[i] == q;) ++i;
        return i;
      } else {
        ++i;
      }
    }
    return std::string_view::npos;
  }
  for (std::size_t i = at + 1; i < s.size() && s[i] != '\n';) {
    if (s[i] == q) return i + 1;
    i += basic && s[i] == '\\' && i + 1 < s.size() && s[i + 1] != '\n' ? 2 : 1;
  }
  return std::string_view::npos;
}

// Statements; a value that never ends is taken to end on its first line, as a plain line reader
// would take it, or, when `strict`, ends the reading.
std::optional<std::vector<tomlStatement>> statements(const std::vector<std::string>& lines, bool strict) {
  std::vector<tomlStatement> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    tomlStatement st;
    st.first = st.last = i;
    std::string_view line = lines[i];
    std::string_view t = trimSpace(line);
    std::size_t offset = t.empty() ? 0 : static_cast<std::size_t>(t.data() - line.data());
    if (t.empty() || t.front() == '#') {
      // blank or comment
    } else if (t.front() == '[') {
      readHeader(t, st);
    } else {
      cursor c{t};
      std::optional<std::size_t> valueAt;
      if (auto path = readKey(c); path && c.take("=")) {
        st.path = std::move(*path);
        valueAt = offset + c.at;
      } else if (auto eq = t.find('='); eq != std::string_view::npos) {
        st.path = {std::string(trimSpace(t.substr(0, eq)))};
        valueAt = offset + eq + 1;
      }
      if (valueAt) {
        st.what = tomlStatement::kind::key;
        st.valueAt = *valueAt;
        std::optional<std::size_t> last = valueEnd(lines, i, *valueAt);
        if (!last && strict) return std::nullopt;
        st.last = last.value_or(i);
      }
    }
    i = st.last;
    out.push_back(std::move(st));
  }
  return out;
}

}  // namespace

std::vector<std::string> tomlLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

std::vector<tomlStatement> tomlStatements(const std::vector<std::string>& lines) { return *statements(lines, false); }

std::optional<std::vector<tomlStatement>> strictTomlStatements(const std::vector<std::string>& lines) {
  return statements(lines, true);
}

std::size_t tomlValueEnd(std::string_view s, std::size_t at) {
  constexpr auto npos = std::string_view::npos;
  if (at >= s.size()) return npos;
  if (s[at] == '"' || s[at] == '\'') return stringEnd(s, at);
  if (s[at] == '[' || s[at] == '{') {
    std::size_t depth = 0;
    for (std::size_t i = at; i < s.size();) {
      char c = s[i];
      if (c == '"' || c == '\'') {
        if ((i = stringEnd(s, i)) == npos) return npos;
        continue;
      }
      if (c == '#') {
        if ((i = s.find('\n', i)) == npos) return npos;
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return npos;
  }
  std::size_t end = s.find_first_of(",]}#\n", at);
  if (end == npos) end = s.size();
  while (end > at && (isBlank(s[end - 1]) || s[end - 1] == '\r')) --end;
  return end > at ? end : npos;
}

std::optional<std::vector<tomlMember>> inlineMembers(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  std::vector<tomlMember> out;
  cursor c{text, at + 1};
  c.skipBlanks();
  if (c.take("}")) return out;
  for (;;) {
    auto path = readKey(c);
    if (!path || !c.take("=")) return std::nullopt;
    c.skipBlanks();
    std::size_t end = tomlValueEnd(text, c.at);
    if (end == std::string_view::npos) return std::nullopt;
    out.push_back({std::move(*path), c.at, end});
    c.at = end;
    c.skipBlanks();
    if (c.take("}")) return out;
    if (!c.take(",")) return std::nullopt;
  }
}

std::size_t tomlNesting(std::string_view s) {
  std::size_t depth = 0, dots = 0, most = 0;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      if ((i = stringEnd(s, i)) == std::string_view::npos) break;
      continue;
    }
    if (c == '#') {
      if ((i = s.find('\n', i)) == std::string_view::npos) break;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
      dots = 0;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
      dots = 0;
    } else if (c == '.') {
      ++dots;
    } else if (c == ',' || c == '=' || c == '\n') {
      dots = 0;
    }
    most = std::max(most, depth + dots);
    ++i;
  }
  return most;
}

}  // namespace veltrania
