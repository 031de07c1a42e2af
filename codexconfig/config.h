// Rewrites Codex's config.toml and auth.json for the relay. The rewrite works line by line on the
// text, keeps everything the user has (other keys and tables, comments, MCP servers), replaces
// only what the helper manages, and gives the same text again when applied to its own output.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/files.h"

namespace veltrania {

// The new config.toml for the old text; pure.
std::string codexConfigText(std::string_view oldText, std::string_view model, std::string_view effort,
                            std::string_view origin);

// auth.json holding only the API key.
std::string codexAuthText(std::string_view apiKey);

// Backs up both files (one shared stamp), keeps three backups of each, and writes the new files.
error writeCodexConfig(std::string_view apiKey, std::string_view model, std::string_view effort);
// The same in a given folder, with a given stamp (YYYYMMDD-HHMMSS) and relay origin.
error writeCodexConfigIn(const fs::path& home, std::string_view apiKey, std::string_view model,
                         std::string_view effort, std::string_view stamp, std::string_view origin);

// Deletes the oldest "<file>.bak-*" beside the file until three remain.
void pruneBackups(const fs::path& file);

// Local time as YYYYMMDD-HHMMSS.
std::string backupStamp();

}  // namespace veltrania
