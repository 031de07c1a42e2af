// Installing Codex from the window: the package is downloaded from the mirror list into the data
// folder, resuming a partial file, then installed with one elevation prompt and confirmed by
// detection. The task reports only through the process-wide install state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "installer/detect.h"
#include "installer/install.h"
#include "relay/http.h"

namespace veltrania {

// A package smaller than this cannot be Codex: a mirror announcing less is refused.
constexpr std::int64_t smallestPackage = 52'428'800;

// The mirror list, a build setting; development builds also take VELTRANIA_MIRRORS (URLs
// separated by ";") from the environment.
std::vector<std::string> mirrorList();

class codexInstall {
 public:
  struct seams {
    httpStreamer* http;
    monotonicClock* clock;
    std::vector<std::string> mirrors;
    std::function<fs::path()> dataDir;
    std::function<installOutcome(const fs::path& package)> install;
    std::function<void()> forget;            // empties the detection cache
    std::function<detection()> find;
    std::function<void(std::function<void()>)> spawn;  // runs a task of its own
    std::function<void()> pause;             // between tries of a rename a scanner blocks
  };
  explicit codexInstall(seams s) : s_(std::move(s)) {}

  // Starts the install task unless one is running; returns at once.
  void start();
  // The install task: download (three attempts per mirror), install, confirm.
  void run();
  // One attempt against one mirror, resuming `dest`'s partial file. The attempt goes on asking
  // for the rest while a mirror answers with less than it was asked for.
  error download(const std::string& url, const fs::path& dest);

 private:
  // Writes the body to the partial file, moving `offset` and publishing progress and speed.
  error receive(httpBody& body, fileWriter& out, std::int64_t& offset);
  seams s_;
};

codexInstall& codexInstaller();
inline void startInstall() { codexInstaller().start(); }

}  // namespace veltrania
