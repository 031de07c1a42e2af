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
// take. Never throws.
std::optional<toml::value> readConfigToml(std::string_view text) noexcept;

}  // namespace veltrania
