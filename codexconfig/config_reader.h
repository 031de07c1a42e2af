// config.toml read with a real TOML reader, as Codex reads it. The reader (toml11) is not safe on
// every text: it exhausts the stack on deep nesting, takes minutes over long key paths and
// crashes on a key whose value is later written into as a table. Those texts are turned away
// before it sees them, so what comes back here is either the document or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <toml.hpp>

namespace veltrania {

// The document, or nullopt when the text is not TOML or is one of the shapes the reader cannot
// take. Codex reads TOML 1.1 (an inline table over several lines, with comments or a comma at its
// end, the escapes \e and \xHH), which the reader (toml11 3.7) does not: the text is read as
// tomlAsVersion10 writes it. Never throws.
std::optional<toml::value> readConfigToml(std::string_view text) noexcept;

// The text with what TOML 1.1 adds written the TOML 1.0 way, for reading only: inline tables on
// one line without comments or a comma before their closing brace, \e and \xHH as \u escapes.
std::string tomlAsVersion10(std::string_view text);

}  // namespace veltrania
