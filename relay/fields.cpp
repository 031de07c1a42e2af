#include "relay/fields.h"

#include "core/utf.h"

namespace veltrania {

namespace {

constexpr std::string_view replacementBytes = "\xEF\xBF\xBD";

// The code unit of a "\uXXXX" escape starting at text[at], or none when it is not one.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    char c = text[i];
    unsigned digit = c >= '0' && c <= '9'   ? c - '0'
                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : 16;
    if (digit == 16) return std::nullopt;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHigh(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string repairedJsonText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t at = 0; at < text.size();) {
    char c = text[at];
    if (static_cast<unsigned char>(c) >= 0x80) {
      utf8Char ch = decodeUtf8(text, at);
      if (ch.valid) {
        out.append(text.substr(at, ch.len));
      } else {
        out.append(replacementBytes);
      }
      at += ch.len;
      continue;
    }
    if (!inString || c != '\\') {
      if (c == '"') inString = !inString;
      out += c;
      ++at;
      continue;
    }
    auto unit = escapedUnit(text, at);
    if (!unit) {  // any other escape, kept as it is (the reader judges it)
      out.append(text.substr(at, std::min<std::size_t>(2, text.size() - at)));
      at += 2;
      continue;
    }
    if (isHigh(*unit)) {
      auto next = escapedUnit(text, at + 6);
      if (next && isLow(*next)) {
        out.append(text.substr(at, 12));
        at += 12;
        continue;
      }
    }
    out.append(isHigh(*unit) || isLow(*unit) ? std::string_view("\\ufffd") : text.substr(at, 6));
    at += 6;
  }
  return out;
}

}  // namespace veltrania
