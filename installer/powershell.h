// Windows PowerShell, run hidden as a child process with a short script. Everything the helper
// does with Windows packages and Codex's processes goes through here.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/process.h"

namespace veltrania {

struct toolRun {
  std::string output;  // trimmed; returned on failure too, since it carries the script's message
  error err;           // not started, a non-zero exit code, or past its deadline
  bool timedOut = false;
};

// What a failed run has to say: its output, or the runner's own error when the output is empty
// (PowerShell did not start) or was cut off at the deadline.
std::string toolText(const toolRun& run);
// The same, cut down for a message by firstLine.
std::string toolMessage(const toolRun& run);

// The script inside the wrapper that makes the output UTF-8 and turns a terminating error into
// its message and exit code 1.
std::string wrapScript(std::string_view script);
// The arguments PowerShell gets, the wrapped script being the last one.
std::vector<std::string> powershellArgs(std::string_view script);

// Runs the script; past `limits`' deadline PowerShell and everything it started are ended.
toolRun powershell(std::string_view script, const runLimits& limits = {});
// How the helper's parts run their scripts: through powershell, or a stand-in in tests.
using scriptRunner = std::function<toolRun(std::string_view script, const runLimits& limits)>;

// A tool's output cut down for a message: its first line, at most 300 bytes.
std::string firstLine(std::string_view text);

// A value as a PowerShell single-quoted string literal. PowerShell also ends such a string at
// the typographic single quotes U+2018 to U+201B, so every one of the five kinds is doubled, not
// only the ASCII one: a folder named Bob’s stays one value.
std::string psQuote(std::string_view value);

}  // namespace veltrania
