// Closing and reopening Codex after its configuration changed: every Codex process is asked to
// close, forced after a short grace, and Codex is started again through the shell's
// application folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "installer/detect.h"

namespace veltrania {

// The close script for the package's folder and executable name: prints "none" when no Codex
// process runs, else closes them all and prints "closed".
std::string closeScript(std::string_view dir, std::string_view exe);
// Prints "running" when a Codex process runs (the same processes the close script closes), else
// "none".
std::string runningScript(std::string_view dir, std::string_view exe);
// Starts the package's first application through shell:AppsFolder.
std::string startScript(std::string_view family, std::string_view appId);

// Closing waits up to 4 seconds for Codex, then forces it; starting hands Codex to the shell. A
// PowerShell that hangs in either is ended after these.
constexpr duration closeDeadline = std::chrono::seconds(60);
constexpr duration startDeadline = std::chrono::seconds(30);
constexpr duration runningDeadline = std::chrono::seconds(30);

struct restartResult {
  bool wasRunning = false;  // the close step found and closed Codex processes
  error err;
};

class codexRestarter {
 public:
  using finder = std::function<detection()>;
  using runner = scriptRunner;
  codexRestarter(finder find, runner run, monotonicClock& clock)
      : find_(std::move(find)), run_(std::move(run)), clock_(clock) {}

  restartResult restart();
  // Whether Codex runs now; false also when that cannot be told (no package, PowerShell failed):
  // the window asks before closing Codex only when it knows Codex is open.
  bool running();

 private:
  finder find_;
  runner run_;
  monotonicClock& clock_;
};

// Through the process's detection cache, real PowerShell and the steady clock.
codexRestarter& codexRestart();
restartResult restartCodex();
bool codexRunning();

}  // namespace veltrania
