// Rewrites Codex's config.toml and auth.json for the relay. The rewrite works statement by
// statement on the text, keeps everything the user has (other keys and tables, comments, MCP
// servers), replaces only what the helper manages, and gives the same text again when applied to
// its own output.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/files.h"

namespace veltrania {

// The new config.toml for the old text; pure. A profile that the file selects gets the relay's
// provider and the model in those of the two keys it sets, since its keys win over the top level.
std::string codexConfigText(std::string_view oldText, std::string_view model, std::string_view effort,
                            std::string_view origin);

// No error when a TOML reader takes the text and a profile it selects is there and names no other
// provider or model than the top level does; otherwise the error the apply shows.
error checkCodexConfig(std::string_view text);

// auth.json holding only the API key.
std::string codexAuthText(std::string_view apiKey);

// Backs up both files (one shared stamp), keeps three backups of each, and writes the new files.
// A new config.toml that does not read as TOML is refused before anything is touched.
error writeCodexConfig(std::string_view apiKey, std::string_view model, std::string_view effort);
// The same in a given folder, with a given stamp (YYYYMMDD-HHMMSS) and relay origin.
error writeCodexConfigIn(const fs::path& home, std::string_view apiKey, std::string_view model,
                         std::string_view effort, std::string_view stamp, std::string_view origin);

// Deletes the oldest "<file>.bak-*" beside the file until three remain.
void pruneBackups(const fs::path& file);

// Local time as YYYYMMDD-HHMMSS.
std::string backupStamp();

}  // namespace veltrania
