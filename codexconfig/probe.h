// Where Codex keeps its configuration, and whether that configuration points at the relay: what
// the status poll asks of Codex's files.
#pragma once

#include <string>
#include <string_view>

#include "core/files.h"

namespace veltrania {

// The id of the relay's provider table in Codex's configuration. It never changes: Codex hides
// the conversations of a provider id it no longer sees.
constexpr std::string_view providerId = "veltrania";

// Codex's home folder: CODEX_HOME when set and not empty, else .codex in USERPROFILE (a relative
// .codex when neither is there). Not created here.
fs::path codexHome();

struct configProbe {
  bool configured = false;
  std::string model;
};
// What a config.toml text says: the first `model` key anywhere, and whether it names our provider
// together with the relay origin; where the file selects a profile, the profile's provider and
// model count instead, and a profile that is not there means not configured. Never throws.
configProbe probeConfig(std::string_view text, std::string_view origin);
// The probe over config.toml in codexHome(); an unreadable file reads as not configured.
configProbe codexConfigured();

}  // namespace veltrania
