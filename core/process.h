// Child processes. Every child of the helper starts hidden, without a console window, from a
// command line quoted by the Windows argument rules.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/files.h"

namespace veltrania {

// The creation attributes every child process gets.
struct processAttrs {
  bool hideWindow = false;          // STARTF_USESHOWWINDOW with SW_HIDE
  unsigned long creationFlags = 0;  // CREATE_NO_WINDOW
};
processAttrs hidden();

// One argument quoted so that CommandLineToArgvW and the C runtime give it back unchanged:
// double quotes, backslashes in front of them, line feeds and blanks all survive.
std::string quoteArg(std::string_view arg);
// The program followed by its arguments, each quoted.
std::string commandLine(const std::vector<std::string>& argv);

// The first `name` (say "powershell.exe") found in the folders of a PATH value, in order, skipping
// empty and relative entries. Only PATH is searched: not the current folder, not the helper's own
// folder, where anything might have been downloaded beside it.
std::optional<fs::path> findOnPath(std::string_view name, std::string_view pathValue, char separator);

// A program in the Windows system folder (System32), by its full path.
fs::path systemProgram(std::string_view name);

// How long a captured run may take. Without a deadline the runner waits as long as the child
// runs (the elevated install waits for the user).
struct runLimits {
  std::optional<duration> deadline;
  // Once the output holds this text, the deadline no longer applies: the child has reached the
  // part that may rightly take long, such as a prompt the user answers.
  std::string liftedBy;
  monotonicClock* clock = nullptr;  // null: the system clock
};

struct processResult {
  std::string output;  // standard output and standard error together, in the order written
  int exitCode = -1;
  error err;           // the process could not be started or waited for, or ran past its deadline
  bool timedOut = false;  // the deadline passed: the child and everything it started were ended
};

// Runs `exe` with `args` (argv[0] is added) hidden, collects its output and waits for it to end.
// Past the deadline the child and every process it started are ended (one job object holds them
// all) and the result says so.
processResult runCaptured(const fs::path& exe, const std::vector<std::string>& args, const runLimits& limits = {});

// The message of a run ended at its deadline.
error pastDeadline(const fs::path& exe, duration deadline);

// The runner's view of one child while it runs: what it has written, whether its output has ended
// and whether it has exited, fed by the threads that read its pipe and wait for it. It decides
// when the runner gives up.
class childWatch {
 public:
  explicit childWatch(const runLimits& limits);
  void wrote(std::string_view bytes);
  void outputEnded();
  void exited();
  // Blocks until the child has finished (its output ended and it exited). True instead when the
  // deadline passed first, before the lifting text appeared: the caller then ends the child.
  bool waitForEnd();
  // After the child was ended: waits until it has exited. Its output may stay open (a process
  // outside the job could hold the pipe), so this does not wait for that.
  void waitForExit();
  bool outputDone();
  std::string output();
  // False once the lifting text has appeared (or when there never was a deadline).
  bool deadlineApplies();

 private:
  monotonicClock& clock_;
  std::optional<duration> deadline_;
  std::string liftedBy_;
  timePoint started_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool ended_ = false;
  bool exited_ = false;
  bool lifted_ = false;
};
// Starts `exe` hidden and does not wait.
error startDetached(const fs::path& exe, const std::vector<std::string>& args);

}  // namespace veltrania
