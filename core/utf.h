// UTF-8 is the program's text; UTF-16 appears only where a Windows function takes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrania {

struct utf8Char {
  char32_t code = 0;   // U+FFFD when the bytes are not valid UTF-8
  std::size_t len = 0; // bytes taken, at least 1
  bool valid = false;
};

// Decodes the character starting at s[at] (at < s.size()). Overlong forms, surrogates and
// values past U+10FFFF are invalid; an invalid sequence takes one byte.
utf8Char decodeUtf8(std::string_view s, std::size_t at);
void appendUtf8(std::string& out, char32_t code);

// Invalid input becomes U+FFFD in both directions (bad bytes, unpaired surrogates).
std::u16string utf16(std::string_view s);
// The same into `out`, replacing what it held but keeping its room, for callers converting
// text after text.
void utf16Into(std::string_view s, std::u16string& out);
std::string utf8(std::u16string_view s);

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline std::wstring wide(std::string_view s) {
  std::u16string u = utf16(s);
  return std::wstring(u.begin(), u.end());
}
inline std::string narrow(std::wstring_view s) {
  return utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}
#endif

}  // namespace veltrania
