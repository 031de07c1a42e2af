// Where Codex keeps its configuration, and the name the relay's provider has in it.
#pragma once

#include <string_view>

#include "core/files.h"

namespace veltrania {

// The id of the relay's provider table in Codex's configuration. It never changes: Codex hides
// the conversations of a provider id it no longer sees.
constexpr std::string_view providerId = "veltrania";

// Codex's home folder: CODEX_HOME when set and not empty, else .codex in USERPROFILE (a relative
// .codex when neither is there). Not created here.
fs::path codexHome();

}  // namespace veltrania
