#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/codex_cli.h"

extern char** environ;

namespace veltrania::testing::codexrun {

bool canStartUnix(std::string&) { return true; }

bool unixFileExists(const std::string& unixPath) { return access(unixPath.c_str(), F_OK) == 0; }

std::optional<std::string> unixPath(const fs::path& p) { return pathText(fs::absolute(p)); }

// Natively the runner's end is its exit: the result file is there by then, or never will be.
std::string runAndWait(const std::string& runner, const std::vector<std::string>& args, const fs::path& result,
                       std::chrono::milliseconds wait) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(runner.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Its own process group, so that a runner stuck past the deadline goes with everything it
  // started; nothing of ours open in it (its output goes to the result file).
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attrs, 0);
  pid_t pid = 0;
  int err = posix_spawn(&pid, runner.c_str(), &files, &attrs, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attrs);
  if (err != 0) return "posix_spawn " + runner + ": " + std::strerror(err);

  auto end = std::chrono::steady_clock::now() + wait;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return "codex-run was still running after " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s and was killed";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::error_code ec;
  if (done == pid && !fs::exists(result, ec)) {
    return "codex-run ended (wait status " + std::to_string(status) + ") without a result";
  }
  return "";
}

}  // namespace veltrania::testing::codexrun
