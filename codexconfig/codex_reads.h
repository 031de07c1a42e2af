// What Codex will really do with the files and settings it reads: which provider and model it
// uses, where its key comes from, whether it starts at all, and each setting that keeps it from
// using the relay with the key the helper writes, with where that setting lives. Worked out from
// what the Codex CLI's builds 0.63 to 0.177 do with the same files, since the desktop app reads
// them the same way; the helper never says Codex uses the relay unless this says so.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/state.h"

namespace veltrania {

// A file as found: not there, there with its bytes, or there and unreadable (held by another
// program). An unreadable file is never taken for an empty one.
struct foundFile {
  std::string where;                // its path, as the user would look for it
  std::optional<std::string> text;  // none: not there, or unreadable
  bool unreadable = false;
  bool operator==(const foundFile&) const = default;
};
foundFile findFile(const fs::path& p);

// Everything Codex reads that bears on the relay.
struct codexInputs {
  foundFile config;         // config.toml in Codex's home
  foundFile auth;           // auth.json
  foundFile managedConfig;  // managed_config.toml in Codex's home: read by Codex up to 0.134
  foundFile systemConfig;   // %ProgramData%\OpenAI\Codex\config.toml: defaults for keys the user's file lacks
  // %ProgramData%\OpenAI\Codex\requirements.toml and the file the policy names: enforced.
  std::vector<foundFile> requirements;
  // CODEX_API_KEY in the environment a program started from the shell gets: the user's and the
  // system's variables.
  std::optional<std::string> userApiKey, systemApiKey;
  bool keyringEntry = false;  // the Credential Manager holds a Codex credential
};

codexReading readCodex(const codexInputs& in, std::string_view origin);

// What Codex reads on this machine, for Codex's home folder `home`.
codexInputs codexInputsIn(const fs::path& home);
codexReading codexReadingNow();

}  // namespace veltrania
