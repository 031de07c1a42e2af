// Rewrites Codex's config.toml and auth.json for the relay. The rewrite works statement by
// statement on the text, keeps everything the user has (other keys and tables, comments, MCP
// servers), replaces only what the helper manages, and gives the same text again when applied to
// its own output.
#pragma once

#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/files.h"

namespace veltrania {

// The new config.toml for the old text; pure. A legacy profile selector (`profile = "work"`) and
// the profile it names are left out: current Codex does not start with them, and the apply moves
// the profile into a file of its own first (legacyProfileMove).
std::string codexConfigText(std::string_view oldText, std::string_view model, std::string_view effort,
                            std::string_view origin);

// No error when a TOML reader takes the text and it holds no legacy profile selector; otherwise
// the error the apply shows.
error checkCodexConfig(std::string_view text);

// Moving a legacy profile out of config.toml, as Codex asks: its settings go into
// "<name>.config.toml" in Codex's home, which Codex applies with `--profile <name>`.
struct profileMove {
  std::string name;
  std::string fileName;  // "<name>.config.toml"
  std::string text;      // the profile's settings as that file; empty when it has none
  error err;             // it cannot be moved safely: why
};
// None when config.toml selects no profile.
std::optional<profileMove> legacyProfileMove(std::string_view configText);
// The file a profile's settings go into; none when Codex would not take the name (only letters,
// digits, "-" and "_") or it cannot be a file.
std::optional<std::string> profileFileName(std::string_view name);
// Why a profile of that name cannot be moved, as the window says it.
std::string unmovableName(std::string_view name);

// auth.json holding only the API key.
std::string codexAuthText(std::string_view apiKey);

struct configWrite {
  std::string moveProfile;  // the legacy profile the user agreed to moving out; empty: none
  // Filled with what else was changed, as sentences: a credential store, a forced login method,
  // a profile moved.
  std::vector<std::string>* changed = nullptr;
};

// Backs up both files (one shared stamp), keeps three backups of each, and writes the new files.
// A file that cannot be read, and a new config.toml that does not read as TOML, stop it before
// anything is touched.
error writeCodexConfig(std::string_view apiKey, std::string_view model, std::string_view effort,
                       const configWrite& how = {});
// The same in a given folder, with a given stamp (YYYYMMDD-HHMMSS) and relay origin.
error writeCodexConfigIn(const fs::path& home, std::string_view apiKey, std::string_view model, std::string_view effort,
                         std::string_view stamp, std::string_view origin, const configWrite& how = {});

// Deletes the oldest "<file>.bak-*" beside the file until three remain.
void pruneBackups(const fs::path& file);

// Local time as YYYYMMDD-HHMMSS.
std::string backupStamp();

}  // namespace veltrania
