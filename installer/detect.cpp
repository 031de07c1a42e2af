#include "installer/detect.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "core/text.h"

namespace veltrania {

using namespace std::chrono_literals;

const std::string_view detectScript = R"ps($p = Get-AppxPackage | Where-Object { $_.Name -match 'Codex|ChatGPT|OpenAI' } | Select-Object -First 1
if ($p) {
  $app = @((Get-AppxPackageManifest -Package $p.PackageFullName).Package.Applications.Application)[0]
  $exe = ''
  if ($app.Executable) { $exe = [IO.Path]::GetFileNameWithoutExtension($app.Executable) }
  '{0}|{1}|{2}|{3}|{4}' -f $p.PackageFamilyName, $app.Id, $p.Name, $p.InstallLocation, $exe
})ps";

std::optional<codexPackage> parseDetection(std::string_view output) {
  std::optional<codexPackage> found;
  for (bool more = true; more;) {
    auto nl = output.find('\n');
    more = nl != std::string_view::npos;
    std::string_view line = trimSpace(output.substr(0, nl));
    output = more ? output.substr(nl + 1) : std::string_view();
    if (std::count(line.begin(), line.end(), '|') != 4) continue;
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
      auto bar = line.find('|', start);
      parts.emplace_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    found = codexPackage{parts[0], parts[1], parts[2], parts[3], parts[4]};
  }
  if (found && found->Family.empty()) return std::nullopt;
  return found;
}

detection codexDetector::detect() {
  toolRun r = run_(detectScript, {detectDeadline});
  if (r.err) return {std::nullopt, r.err};
  return {parseDetection(r.output), {}};
}

namespace {
constexpr duration cacheFor = 30s;
}

detection codexDetector::find() {
  detection d;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(codexMu_);
    if (at_ && clock_.now() - *at_ < cacheFor) return {cached_, {}};
    d = detect();
    if (d.err) return d;
    cached_ = d.pkg;
    at_ = clock_.now();
    number = ++detections_;
  }
  // Whoever detected, the poll's answer is as new as this one (the install task's, right after
  // installing, above all). Taken after the detection's lock is let go: no path holds both.
  remember(d, number);
  return d;
}

void codexDetector::forget() {
  std::uint64_t upTo = 0;
  {
    std::lock_guard lock(codexMu_);
    at_.reset();
    upTo = detections_;
  }
  std::lock_guard answer(answerMu_);
  answeredAt_.reset();
  forgottenUpTo_ = std::max(forgottenUpTo_, upTo);
}

void codexDetector::remember(const detection& d, std::uint64_t number) {
  std::lock_guard lock(answerMu_);
  // A detection that finishes its answer late does not speak over a newer one, nor over the
  // cache being forgotten after it.
  if (number <= answeredBy_ || number <= forgottenUpTo_) return;
  found_ = d.pkg.has_value();
  known_ = true;
  answeredBy_ = number;
  answeredAt_ = clock_.now();
}

std::optional<bool> codexDetector::foundNow(std::function<void()> onChange) {
  bool ask = false;
  std::optional<bool> found;
  {
    std::lock_guard lock(answerMu_);
    if (known_) found = found_;
    if (!asking_ && (!answeredAt_ || clock_.now() - *answeredAt_ >= cacheFor)) ask = asking_ = true;
  }
  if (!ask) return found;
  auto done = [this] {
    std::lock_guard lock(answerMu_);
    asking_ = false;
    known_ = true;
    return std::optional<bool>(found_);
  };
  try {
    spawn_([this, was = found, done, onChange = std::move(onChange)] {
      // A detection that throws is a failed one: the last answer stands and the next question
      // asks again. Nothing escapes the task, which would end the program.
      try {
        find();
      } catch (...) {
      }
      std::optional<bool> now = done();
      if (now != was && onChange) onChange();
    });
  } catch (...) {
    done();  // no task could be started: the next question tries again
  }
  return found;
}

void codexDetector::detached(std::function<void()> task) { std::thread(std::move(task)).detach(); }

codexDetector& codexDetection() {
  static codexDetector detector(powershell, systemClock());
  return detector;
}

}  // namespace veltrania
