// Child processes. Every child of the helper starts hidden, without a console window, from a
// command line quoted by the Windows argument rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct processResult {
  std::string output;  // standard output and standard error together, in the order written
  int exitCode = -1;
  error err;           // the process could not be started or waited for
};

// Runs `exe` with `args` (argv[0] is added) hidden, collects its output and waits for it to end.
processResult runCaptured(const fs::path& exe, const std::vector<std::string>& args);
// Starts `exe` hidden and does not wait.
error startDetached(const fs::path& exe, const std::vector<std::string>& args);

}  // namespace veltrania
