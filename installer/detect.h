// Which Codex package is installed, found through PowerShell's package cmdlets. The answer is
// cached for 30 seconds so that the status poll does not start PowerShell every few seconds.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "installer/powershell.h"

namespace veltrania {

struct codexPackage {
  std::string Family;  // package family name, OpenAI.Codex_2p2nqsd0c76g0 for the Codex app
  std::string AppId;   // id of the manifest's first application
  std::string Name;    // package name
  std::string Dir;     // install folder
  std::string Exe;     // that application's executable without folder and extension; may be empty
  bool operator==(const codexPackage&) const = default;
};

struct detection {
  std::optional<codexPackage> pkg;  // none: not installed
  error err;                        // detection itself failed
};

// Writes one line "family|app id|name|folder|exe" for the first package whose name looks like
// Codex, or nothing.
extern const std::string_view detectScript;

// The detection script's output read back: its last line with exactly five parts. PowerShell may
// print warnings before it; output without such a line means not installed.
std::optional<codexPackage> parseDetection(std::string_view output);

// A hung Get-AppxPackage must not hold the detection lock, and with it the status poll, for good.
constexpr duration detectDeadline = std::chrono::seconds(60);

class codexDetector {
 public:
  using runner = scriptRunner;
  codexDetector(runner run, monotonicClock& clock) : run_(std::move(run)), clock_(clock) {}

  detection detect();  // one run, no cache
  // Through the cache: a successful answer (installed or not) counts for 30 seconds; a failed
  // detection is never cached. Callers wait for a detection already under way and share it.
  detection find();
  void forget();

 private:
  runner run_;
  monotonicClock& clock_;
  std::mutex codexMu_;
  std::optional<timePoint> at_;
  std::optional<codexPackage> cached_;
};

// The process's detector: real PowerShell and the steady clock.
codexDetector& codexDetection();
inline detection findCodex() { return codexDetection().find(); }
inline void forgetCodex() { codexDetection().forget(); }
// The status poll's question: a package was found; a failed detection counts as not installed.
inline bool codexFound() {
  detection d = findCodex();
  return !d.err && d.pkg.has_value();
}

}  // namespace veltrania
