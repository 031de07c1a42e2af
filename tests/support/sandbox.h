// Per-test folders and environment. A sandbox points LOCALAPPDATA, USERPROFILE, CODEX_HOME and
// PATH at fresh folders whose names hold Chinese text, blanks and a typographic quote, and puts
// everything back when it goes. Nothing touches the real user's files.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"

namespace veltrania::testing {

class sandbox {
 public:
  sandbox();
  ~sandbox();
  sandbox(const sandbox&) = delete;
  sandbox& operator=(const sandbox&) = delete;

  fs::path root;          // everything below is inside it
  fs::path localAppData;  // LOCALAPPDATA
  fs::path profile;       // USERPROFILE
  fs::path codexHome;     // CODEX_HOME (not created)
  fs::path emptyBin;      // PATH: a folder without any programs

  // Sets a variable for this test; the old value comes back with the sandbox's end.
  void setEnv(const std::string& name, const std::optional<std::string>& value);

  // Puts our PowerShell stand-in first on PATH, answering from `state`.
  void useFakePowershell(const nlohmann::json& state);
  void setFakeState(const nlohmann::json& state);
  // What the stand-in received, one entry per run: {"args": [...], "script": "..."}.
  std::vector<nlohmann::json> fakeLog();

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  fs::path oldCwd_;
};

// The folder of the running test program; our tools are built beside it.
fs::path testBinDir();

}  // namespace veltrania::testing
