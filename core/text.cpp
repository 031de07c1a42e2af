/*
 * Trims ASCII white space and lower-cases ASCII letters, one byte at a time, so bytes of
 * multi-byte UTF-8 sequences pass through unchanged.
 */
#include "core/text.h"

namespace veltrania {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto first = s.find_first_not_of(blanks);
  // Empty or all-blank input gives an empty view.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace veltrania
