// Which Codex package is installed, found through PowerShell's package cmdlets. The answer is
// cached for 30 seconds so that the status poll does not start PowerShell every few seconds.
#pragma once

#include <cstdint>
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
  using spawner = std::function<void(std::function<void()>)>;  // runs a task of its own
  codexDetector(runner run, monotonicClock& clock, spawner spawn = detached)
      : run_(std::move(run)), clock_(clock), spawn_(std::move(spawn)) {}

  detection detect();  // one run, no cache
  // Through the cache: a successful answer (installed or not) counts for 30 seconds; a failed
  // detection is never cached. Callers wait for a detection already under way and share it.
  detection find();
  void forget();

  // The status poll's question, answered at once: whether the last detection that came to an
  // answer found a package; none until the first detection has ended (a failed one reads as not
  // found, so a machine where PowerShell fails is not left checking for good). When that answer is older than the
  // cache's 30 seconds, or was forgotten, a detection starts on a task of its own (one at a time)
  // and counts from the next question on; `onChange` runs when it changes the answer. A failed
  // detection leaves the answer as it was and is tried again at the next question. So a hung
  // Get-AppxPackage holds up only its own task, never the poll.
  std::optional<bool> foundNow(std::function<void()> onChange);

 private:
  static void detached(std::function<void()> task);
  // The poll's answer from detection number `number`, unless a newer one has answered already.
  void remember(const detection& d, std::uint64_t number);

  runner run_;
  monotonicClock& clock_;
  spawner spawn_;
  std::mutex codexMu_;  // held across a whole detection run
  std::optional<timePoint> at_;
  std::optional<codexPackage> cached_;
  std::uint64_t detections_ = 0;  // detections made so far
  // The poll's answer, behind a lock of its own that is never held together with codexMu_.
  std::mutex answerMu_;
  bool found_ = false;
  bool known_ = false;  // a detection has ended, found or not, failed or not
  std::optional<timePoint> answeredAt_;
  std::uint64_t answeredBy_ = 0;     // the detection that gave the answer (numbered under codexMu_)
  std::uint64_t forgottenUpTo_ = 0;  // detections up to this one were made before the last forget
  bool asking_ = false;  // a detection for the poll is under way
};

// The process's detector: real PowerShell and the steady clock.
codexDetector& codexDetection();
inline detection findCodex() { return codexDetection().find(); }
inline void forgetCodex() { codexDetection().forget(); }
// The status poll's question, which never waits for PowerShell (see codexDetector::foundNow).
inline std::optional<bool> codexFoundNow(std::function<void()> onChange) { return codexDetection().foundNow(std::move(onChange)); }

}  // namespace veltrania
