// Installing the downloaded package with exactly one elevation prompt. The helper writes the
// install script into its data folder; a non-elevated launcher starts an elevated hidden
// PowerShell that checks the script is still exactly what the helper wrote and runs it; the
// elevated script leaves a one-line result file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/files.h"
#include "installer/powershell.h"

namespace veltrania {

// The install script, run elevated with -Package, -UserSid and -Log.
extern const std::string_view installScript;
// The registration of a package provisioned by another administrator, for this user.
extern const std::string_view registerScript;

// What the elevated PowerShell runs: it reads the script file once, checks its SHA-256 against
// `scriptSha256` and runs the text it read, so that nothing swapped into the file between
// writing and the prompt can run as administrator. `sidMarker` stands where the launcher puts
// the user's security identifier; it is made of characters no Windows path can hold.
std::string elevatedCommand(const fs::path& script, const fs::path& package, const fs::path& log,
                            std::string_view scriptSha256);
extern const std::string_view sidMarker;
// The elevated PowerShell's whole argument line around `command`. The elevation goes through
// ShellExecuteEx, which refuses a command line of more than about 2,048 characters, so the line
// carries the command as plain text (an encoded command would be almost three times as long).
std::string elevatedArguments(std::string_view command);
// The elevated PowerShell, by its full path in the system folder: one found by name could be
// whatever lies on PATH.
fs::path elevatedPowershell();
// The non-elevated launcher: prints `promptMarker`, then asks for elevation once; prints
// "CANCELLED" when it is refused or the start fails, else "EXIT " and the elevated process's exit
// code.
std::string launcherScript(const fs::path& program, std::string_view arguments);
extern const std::string_view promptMarker;
// Until the launcher reaches the prompt; from there on it waits for the user, however long.
constexpr duration launcherDeadline = std::chrono::seconds(60);

// A plain hint for a known Windows package error in `text`, else its first line.
std::string installHint(std::string_view text);

// True when the text names an error of the package file itself (it cannot be opened, its
// signature is missing or broken, its contents are corrupt): trying the same file again cannot
// help, so it has to be downloaded afresh.
bool brokenPackage(std::string_view text);

struct installOutcome {
  error err;
  bool badPackage = false;  // the failure was the file's own, see brokenPackage
};

class packageInstaller {
 public:
  using runner = scriptRunner;
  packageInstaller(runner run, std::function<fs::path()> dataDir) : run_(std::move(run)), dataDir_(std::move(dataDir)) {}
  installOutcome install(const fs::path& package);

 private:
  runner run_;
  std::function<fs::path()> dataDir_;
};

// Through real PowerShell, in the helper's data folder.
installOutcome installPackage(const fs::path& package);

}  // namespace veltrania
