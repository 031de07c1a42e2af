// Double-quoted string literals for Codex's files: TOML basic strings in config.toml and JSON
// strings in auth.json.
#pragma once

#include <string>
#include <string_view>

namespace veltrania {

enum class quoteFormat { toml, json };

// A backslash and a double quote are escaped; backspace, form feed, line feed, carriage return
// and tab take their short escapes. Every other control character, and any other character that
// is not printable, becomes \uXXXX (TOML: \UXXXXXXXX past U+FFFF; JSON: a surrogate pair), since
// neither format knows \a, \v or \x. Bytes that are not valid UTF-8 become U+FFFD. Printable
// characters, Chinese ones included, are written as they are.
std::string quote(std::string_view value, quoteFormat format);

// False for control characters, format characters, line and paragraph separators, spaces other
// than the ASCII blank, private-use characters, surrogates and noncharacters.
bool printable(char32_t c);

}  // namespace veltrania
