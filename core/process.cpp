/*
 * Platform-independent parts of child-process handling: argument quoting by the Windows rules, a
 * PATH search, the deadline message and childWatch. A reader thread calls wrote and outputEnded, a
 * waiter thread calls exited, each under mu_ and followed by notify_all. The runner blocks in
 * waitForEnd and then collects output.
 */
#include "core/process.h"

namespace veltrania {

using namespace std::chrono_literals;

processAttrs hidden() { return {true, 0x08000000}; }

std::string quoteArg(std::string_view arg) {
  // An argument is returned as is only when it is non-empty and has no blank, tab, line feed,
  // vertical tab or quote. An empty argument becomes "" so it still counts as one.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      // Backslashes are only counted here; how many get written depends on what follows them. For
      // a\"b the quote doubles the one backslash and adds one more, giving "a\\\"b".
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes in front of a quote are doubled, and the quote itself is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so that it stays a closing quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string commandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += quoteArg(a);
  }
  return line;
}

std::optional<fs::path> findOnPath(std::string_view name, std::string_view pathValue, char separator) {
  while (true) {
    auto sep = pathValue.find(separator);
    std::string_view entry = pathValue.substr(0, sep);
    // A PATH entry wrapped in double quotes is unwrapped before use.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) {
      fs::path dir = pathOf(entry);
      if (dir.is_absolute()) {
        std::error_code ec;
        fs::path candidate = dir / pathOf(name);
        if (fs::is_regular_file(candidate, ec)) return candidate;
      }
    }
    // With no separator left, the entry just checked was the last. For a;;rel;b with a and b
    // absolute, the search tries a, skips the empty and relative entries, then tries b.
    if (sep == std::string_view::npos) return std::nullopt;
    pathValue.remove_prefix(sep + 1);
  }
}

error pastDeadline(const fs::path& exe, duration deadline) {
  // duration_cast truncates, so 90.9 s is reported as 90.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
  return error::make(pathText(exe.filename()) + " 运行超过 " + std::to_string(seconds) + " 秒没有结束，已被停止");
}

// clock_ must be initialized before started_ reads it, which holds because it is declared first.
// The deadline counts from the construction of the watch. A caller's clock must outlive the watch.
childWatch::childWatch(const runLimits& limits)
    : clock_(limits.clock ? *limits.clock : systemClock()),
      deadline_(limits.deadline),
      liftedBy_(limits.liftedBy),
      started_(clock_.now()) {}

void childWatch::wrote(std::string_view bytes) {
  {
    std::lock_guard lock(mu_);
    // The lifting text may arrive split over two reads: look again from just before the new bytes.
    std::size_t from = out_.size() >= liftedBy_.size() ? out_.size() - liftedBy_.size() + 1 : 0;
    out_ += bytes;
    // Once lifted_ is true it stays true and the search stops.
    if (!liftedBy_.empty() && !lifted_) lifted_ = out_.find(liftedBy_, from) != std::string::npos;
  }
  cv_.notify_all();
}

void childWatch::outputEnded() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

void childWatch::exited() {
  {
    std::lock_guard lock(mu_);
    exited_ = true;
  }
  cv_.notify_all();
}

bool childWatch::waitForEnd() {
  std::unique_lock lock(mu_);
  auto finished = [this] { return ended_ && exited_; };
  if (deadline_ && !lifted_) {
    // Wakes at the deadline, when the child finishes, or when the lifting text appears. If the
    // text came first, the code falls through to the unlimited wait below.
    clock_.waitUntil(cv_, lock, started_ + *deadline_, [&] { return finished() || lifted_; });
    if (!finished() && !lifted_) return true;
  }
  cv_.wait(lock, finished);
  return false;
}

void childWatch::waitForExit() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return exited_; });
}

bool childWatch::deadlineApplies() {
  std::lock_guard lock(mu_);
  return deadline_ && !lifted_;
}

bool childWatch::outputDone() {
  std::lock_guard lock(mu_);
  return ended_;
}

std::string childWatch::output() {
  std::lock_guard lock(mu_);
  return out_;
}

}  // namespace veltrania
