/*
 * Writes double-quoted TOML or JSON strings from UTF-8 text, escaping by code point. quote decodes
 * each character and gives the seven named characters their short escapes. Printable characters
 * pass through as UTF-8 and the rest become hex escapes; printable decides which, from a table of
 * ranges.
 */
#include "codexconfig/quote.h"

#include <cstdio>

#include "core/utf.h"

namespace veltrania {

namespace {

// An inclusive code-point range.
struct range {
  char32_t lo, hi;
};

// Characters that are not printable although assigned: controls, format characters (Cf),
// separators (Zl, Zp) and spaces other than U+0020 (Zs), private use (Co) and noncharacters.
constexpr range notPrintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},
    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

// The widest output, a \U with eight hex digits, is ten characters, so the 16-byte buffer holds it
// and its terminator.
void appendHex(std::string& out, const char* format, unsigned long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, v);
  out += buf;
}

}  // namespace

bool printable(char32_t c) {
  // Keeps the low 16 bits bar the last: 0x1FFFF & 0xFFFE is 0xFFFE, so the last two code points of
  // every plane are refused.
  if ((c & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF in every plane
  for (const auto& r : notPrintable) {
    if (c >= r.lo && c <= r.hi) return false;
  }
  // Values past U+10FFFF fall in no range and are refused here.
  return c <= 0x10FFFF;
}

std::string quote(std::string_view value, quoteFormat format) {
  std::string out = "\"";
  for (std::size_t at = 0; at < value.size();) {
    utf8Char ch = decodeUtf8(value, at);
    at += ch.len;
    char32_t c = ch.code;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (printable(c)) {
      appendUtf8(out, c);
    } else if (c <= 0xFFFF) {
      appendHex(out, "\\u%04lX", c);
    } else if (format == quoteFormat::toml) {
      appendHex(out, "\\U%08lX", c);
    } else {
      // JSON has only four-digit escapes: U+E0001 gives v = 0xD0001, a high half of 0xD800 + 0x340
      // = 0xDB40 and a low half of 0xDC00 + 0x001 = 0xDC01.
      char32_t v = c - 0x10000;
      appendHex(out, "\\u%04lX", 0xD800 + (v >> 10));
      appendHex(out, "\\u%04lX", 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
  return out;
}

}  // namespace veltrania
