/*
 * Converts between UTF-8 and UTF-16 one code point at a time, with decodeUtf8 and appendUtf8 as
 * the single-character steps the bulk converters loop over. Bad input in either direction becomes
 * U+FFFD instead of failing.
 */
#include "core/utf.h"

namespace veltrania {

namespace {
constexpr char32_t replacement = 0xFFFD;
}

utf8Char decodeUtf8(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(at);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len;
  char32_t code;
  char32_t min;
  // The lead byte's high bits give the length. For example, 0xC3 matches 110xxxxx: two bytes, with
  // starting bits 0x03.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte (10xxxxxx) or a lead byte of 0xF8 and above.
    return {replacement, 1, false};
  }
  // Only the lead byte is consumed, so the bytes after it are decoded again on their own.
  if (at + len > s.size()) return {replacement, 1, false};
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) return {replacement, 1, false};
    code = (code << 6) | (b & 0x3F);
  }
  // For example, C0 80 builds 0, which is below min 0x80, so the overlong form is rejected.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {replacement, 1, false};
  }
  return {code, len, true};
}

void appendUtf8(std::string& out, char32_t c) {
  // Bad values are replaced first, so the encoder never writes a surrogate or a value past
  // U+10FFFF.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u16string utf16(std::string_view s) {
  std::u16string out;
  utf16Into(s, out);
  return out;
}

void utf16Into(std::string_view s, std::u16string& out) {
  out.clear();
  // Enough room for the whole result: each UTF-8 byte yields at most one UTF-16 unit (four bytes
  // become two units).
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) {
    utf8Char ch = decodeUtf8(s, at);
    at += ch.len;
    // For example, U+1F600 gives v = 0xF600, a high unit of 0xD83D and a low unit of 0xDE00.
    if (ch.code >= 0x10000) {
      char32_t v = ch.code - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(ch.code);
    }
  }
}

std::string utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate is combined only when a low one follows it directly.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = replacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace veltrania
