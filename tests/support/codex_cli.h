// The real Codex CLI (its Linux build, which scripts/install-deps puts in tools/codex), run on a
// Codex home the way the tests need it: with nothing of the machine's own environment, reaching
// nothing but loopback, within a deadline. Natively it is a child process; a Windows test under
// Wine starts it as a Unix program. A native Windows build has no Linux Codex to run.
#pragma once

#include <chrono>
#include <gtest/gtest.h>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"

namespace veltrania::testing {

// Whether this test program can run Codex: `configured` is false where it never can (a native
// Windows build, or a cross-built test outside Wine), and `installed` false where it should but
// the packages are missing. `problem` says which, and what to do.
struct codexCli {
  bool configured = false;
  bool installed = false;
  std::string problem;
};
codexCli findCodexCli();

// At the start of a test that runs Codex: skips where Codex cannot be run, fails where it should
// be but is not installed.
#define NEEDS_CODEX_CLI()                                                       \
  do {                                                                          \
    ::veltrania::testing::codexCli cli_ = ::veltrania::testing::findCodexCli(); \
    if (!cli_.configured) GTEST_SKIP() << cli_.problem;                         \
    ASSERT_TRUE(cli_.installed) << cli_.problem;                                \
  } while (0)

struct codexRunOptions {
  // More of Codex's own options, before the subcommand: {"-c", "key=value"}, {"--profile", "x"}.
  std::vector<std::string> args;
  // Variables of Codex's environment besides ours, as "NAME=value" (CODEX_API_KEY, a provider's
  // env_key).
  std::vector<std::string> env;
  // Past it Codex is ended and the run reports that it timed out.
  std::chrono::seconds deadline{60};
};

// What `codex doctor --json` reports about a Codex home.
struct codexDoctorReport {
  bool ran = false;          // Codex ran and printed its report
  bool configLoads = false;  // the configuration loaded and names a model provider
  std::string modelProvider;
  std::string model;
  std::string configParse;  // "ok" when config.toml parsed
  std::string loadError;    // why the configuration did not load ("invalid data")
  // One entry per warning: Codex's notice of unrecognized settings gives one per setting, as
  // "`disable_response_storage` is ignored" (where the setting was is left out).
  std::vector<std::string> warnings;
  // Whether auth.json holds a key; none when Codex did not look (a configuration that did not
  // load, or a provider that needs no OpenAI sign-in).
  std::optional<bool> storedApiKey;
  std::string authStorageMode;  // "File" for auth.json (cli_auth_credentials_store)
  std::string codexHome;        // the CODEX_HOME Codex used, as a Unix path
  std::string json;             // the whole report
  std::string errors;           // Codex's standard error
  std::string problem;          // why there is no report
};
codexDoctorReport codexDoctor(const fs::path& codexHome, const codexRunOptions& options = {});

// One turn, `codex exec --skip-git-repo-check "say hi"`, against whatever provider the Codex home
// names. A turn that cannot connect ends after Codex's five tries rather than waiting for the
// network (Codex's unbounded_connection_retries is off).
struct codexTurnResult {
  bool ran = false;             // Codex ran to its end
  std::optional<int> exitCode;  // none when it did not run or timed out
  bool timedOut = false;
  std::string output;   // standard output and standard error, in the order written
  std::string problem;  // why it did not run, or that it timed out
};
codexTurnResult codexTurn(const fs::path& codexHome, const codexRunOptions& options = {});

// For failure messages: the problem, Codex's standard error and the parts of the report tests
// look at (the whole report when it is not JSON).
std::ostream& operator<<(std::ostream& out, const codexDoctorReport& r);
std::ostream& operator<<(std::ostream& out, const codexTurnResult& r);

// The platform's half: how the runner script is started and waited for.
namespace codexrun {
// True where Unix programs can be started; `why` says why not.
bool canStartUnix(std::string& why);
bool unixFileExists(const std::string& unixPath);
// The path as a Unix program sees it; none when it has no Unix name.
std::optional<std::string> unixPath(const fs::path& p);
// Starts the runner with `args` and waits until it has left `result`, for `wait` at most. Empty
// when it did; otherwise what went wrong.
std::string runAndWait(const std::string& runner, const std::vector<std::string>& args, const fs::path& result,
                       std::chrono::milliseconds wait);
}  // namespace codexrun

}  // namespace veltrania::testing
