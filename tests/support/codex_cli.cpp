/*
 * Runs the real Codex CLI through a platform runner script and turns what the runner leaves behind
 * into reports. findCodexCli decides whether a run is possible at all. runCodex checks that again,
 * then builds the runner's argument list from Unix paths, the deadline and the environment pairs.
 * It waits through codexrun::runAndWait, reads and deletes the result file, and hands its text to
 * parseResult. codexDoctor reads fields out of doctor's JSON, while codexTurn passes exec's
 * outcome through as it is.
 */
#include "tests/support/codex_cli.h"

#include <atomic>
#include <nlohmann/json.hpp>
#include <ostream>

namespace veltrania::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Where the build found the runner, Node.js and Codex's launcher: Unix paths, in the cross build
// too (Wine starts Unix programs by their Z: names).
#ifdef VELTRANIA_CODEX_CLI
constexpr bool built = true;
constexpr const char* runnerPath = VELTRANIA_CODEX_RUNNER;
constexpr const char* nodePath = VELTRANIA_NODE;
constexpr const char* launcherPath = VELTRANIA_CODEX_CLI;
#else
constexpr bool built = false;
constexpr const char* runnerPath = "";
constexpr const char* nodePath = "";
constexpr const char* launcherPath = "";
#endif

// The runner keeps the deadline; this is only in case the runner itself never finishes.
constexpr auto runnerGrace = 15s;

// Each run adds this counter to the clock stamp in its result file's name, so runs started in the
// same tick, even from several threads, never share a file.
std::atomic<int> counter = 0;

// `finished` is set only once a result has parsed; otherwise `problem` says why. `status` stays
// empty when the run timed out.
struct runnerReport {
  bool finished = false;
  std::optional<int> status;
  bool timedOut = false;
  std::string out;
  std::string err;
  std::string problem;
};

// The runner's result file: the exit status (or "timed-out"), the length of standard output,
// then standard output and standard error.
runnerReport parseResult(const std::string& text) {
  // Example: "0\n5\nhelloerr" gives first=1 and second=3, so status "0", length 5, out "hello" and
  // err "err".
  runnerReport r;
  auto first = text.find('\n');
  // With no first newline, `second` stays npos, so any text with fewer than two newlines is
  // reported as cut short.
  auto second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos) {
    r.problem = "codex-run wrote a result that is cut short: " + text;
    return r;
  }
  std::string status = text.substr(0, first);
  std::size_t outLength = 0;
  // Both stoul and stoi throw on text that is not a number, and either exception lands in the
  // catch below. The length line must be numeric even after "timed-out".
  try {
    outLength = std::stoul(text.substr(first + 1, second - first - 1));
    if (status == "timed-out") {
      r.timedOut = true;
    } else {
      r.status = std::stoi(status);
    }
  } catch (const std::exception&) {
    r.problem = "codex-run wrote a result that is not its own: " + text.substr(0, second);
    return r;
  }
  std::string rest = text.substr(second + 1);
  r.finished = true;
  r.out = rest.substr(0, outLength);
  // A length larger than what follows gives `out` the whole rest and an empty `err`.
  r.err = outLength < rest.size() ? rest.substr(outLength) : "";
  return r;
}

runnerReport runCodex(const std::string& mode, const fs::path& codexHome, const codexRunOptions& options) {
  runnerReport r;
  codexCli cli = findCodexCli();
  if (!cli.configured || !cli.installed) {
    r.problem = cli.problem;
    return r;
  }
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path result = fs::temp_directory_path() /
                    ("veltrania-codex-" + std::to_string(stamp) + "-" + std::to_string(counter++) + ".result");
  auto home = codexrun::unixPath(codexHome);
  auto resultName = codexrun::unixPath(result);
  // The runner needs both paths by their Unix names. When the home has one, the failure was the
  // result file's, and the message names that path.
  if (!home || !resultName) {
    r.problem = "Wine gives no Unix name to " + pathText(home ? result : codexHome) +
                " (Chinese names need a UTF-8 locale, such as LANG=C.UTF-8)";
    return r;
  }
  // The runner reads its arguments by position: mode, home, result file, deadline in seconds,
  // Node.js, launcher. Then come the NAME=value pairs, and after "--" Codex's own options.
  std::vector<std::string> args = {mode,     *home,       *resultName, std::to_string(options.deadline.count()),
                                   nodePath, launcherPath};
  for (const auto& pair : options.env) {
    // An empty string fails the '=' test first, so front() is never read on it. "=x" is rejected
    // because it has no name.
    if (pair.find('=') == std::string::npos || pair.front() == '=') {
      r.problem = "not NAME=value: " + pair;
      return r;
    }
    args.push_back(pair);
  }
  args.push_back("--");
  args.insert(args.end(), options.args.begin(), options.args.end());

  // The runner keeps the deadline itself, so the wait here only adds runnerGrace on top of it.
  r.problem = codexrun::runAndWait(
      runnerPath, args, result, std::chrono::duration_cast<std::chrono::milliseconds>(options.deadline + runnerGrace));
  auto text = readFile(result);
  removeFile(result);
  // Both the result file and the ".part" name beside it are removed on every path, so no temporary
  // files are left behind.
  removeFile(pathOf(pathText(result) + ".part"));
  // A problem from runAndWait comes first; a missing file is reported only when the runner itself
  // said nothing was wrong.
  if (r.problem.empty() && !text) r.problem = "codex-run left no result";
  if (!r.problem.empty()) return r;
  r = parseResult(*text);
  if (r.timedOut)
    r.problem = "Codex ran past its deadline of " + std::to_string(options.deadline.count()) + " s and was ended";
  return r;
}

// Returns null for a value that is not an object, including a failed non-throwing parse. That lets
// chained lookups stay null instead of throwing.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A detail's value: text, or a list of texts when Codex reports several under one name.
std::vector<std::string> detailValues(const json* check, const char* key) {
  std::vector<std::string> values;
  const json* details = check ? member(*check, "details") : nullptr;
  const json* value = details ? member(*details, key) : nullptr;
  if (!value) return values;
  if (value->is_string()) values.push_back(value->get<std::string>());
  if (value->is_array()) {
    for (const auto& v : *value) {
      if (v.is_string()) values.push_back(v.get<std::string>());
    }
  }
  return values;
}

std::string detail(const json* check, const char* key) {
  auto values = detailValues(check, key);
  return values.empty() ? "" : values.front();
}

// A string of nothing but whitespace becomes "".
std::string trimmed(std::string s) {
  auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  auto end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

// Codex's notice of ignored settings is one warning: a heading, then an indented line per setting,
// "  user (/home/…/config.toml): `disable_response_storage` is ignored." Each such line counts as
// a warning of its own, without its source and full stop, so that a test can look for one setting.
void addWarnings(const std::string& text, std::vector<std::string>& out) {
  // Because `at` may equal the text's size, a trailing newline yields a final empty line. That
  // line has no leading space, so the whole text stays one warning.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= text.size();) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  // One line only, or any following line not indented, means the text is kept as a single trimmed
  // warning.
  bool itemized = lines.size() > 1;
  for (std::size_t i = 1; i < lines.size(); ++i) itemized = itemized && lines[i].starts_with(" ");
  if (!itemized) {
    out.push_back(trimmed(text));
    return;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string item = trimmed(lines[i]);
    auto open = item.find(" (");
    // Example: "user (/home/a/config.toml): `x` is ignored." has " (" at 4, and everything before
    // it is letters. It becomes "`x` is ignored", with the full stop removed below.
    bool sourced = open != std::string::npos && open > 0 &&
                   item.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_- ") >= open;
    auto close = sourced ? item.find("): ", open) : std::string::npos;
    if (close != std::string::npos) item = item.substr(close + 3);
    if (item.ends_with('.')) item.pop_back();
    out.push_back(item);
  }
}

}  // namespace

// Checks run in order: the build, starting Unix programs, then the launcher, Node.js and the
// runner. The first failure writes `problem`; `configured` is set once Unix programs can start.
codexCli findCodexCli() {
  codexCli cli;
  if (!built) {
    cli.problem = "This build runs no Codex CLI: the tests use Codex's Linux build, natively on Linux or under Wine";
    return cli;
  }
  if (!codexrun::canStartUnix(cli.problem)) return cli;
  cli.configured = true;
  if (!codexrun::unixFileExists(launcherPath)) {
    cli.problem =
        std::string("The Codex CLI is not installed (") + launcherPath + " is missing): run scripts/install-deps";
  } else if (!codexrun::unixFileExists(nodePath)) {
    cli.problem = std::string("Node.js, which runs the Codex CLI, is missing (") + nodePath +
                  "): run scripts/install-deps, then configure the build again";
  } else if (!codexrun::unixFileExists(runnerPath)) {
    cli.problem = std::string("The runner ") + runnerPath + " is missing";
  } else {
    cli.installed = true;
  }
  return cli;
}

codexDoctorReport codexDoctor(const fs::path& codexHome, const codexRunOptions& options) {
  codexDoctorReport r;
  runnerReport run = runCodex("doctor", codexHome, options);
  r.json = run.out;
  r.errors = run.err;
  if (!run.finished || run.timedOut) {
    r.problem = run.problem;
    return r;
  }
  // Parsed without exceptions, so text that is not JSON falls to the "no report" branch. That
  // branch shows -1 when there was no exit status.
  json report = json::parse(run.out, nullptr, false);
  const json* checks = member(report, "checks");
  if (!checks || !checks->is_object()) {
    r.problem = "codex doctor printed no report (exit status " + std::to_string(run.status.value_or(-1)) + ")";
    return r;
  }
  r.ran = true;
  const json* load = member(*checks, "config.load");
  const json* auth = member(*checks, "auth.credentials");
  const json* status = load ? member(*load, "status") : nullptr;
  r.modelProvider = detail(load, "model provider");
  r.model = detail(load, "model");
  r.configParse = detail(load, "config.toml parse");
  r.loadError = detail(load, "error");
  r.codexHome = detail(load, "CODEX_HOME");
  // The configuration counts as loaded only when the status is a string other than "fail" and a
  // model provider is listed.
  r.configLoads = status && status->is_string() && *status != "fail" && !detailValues(load, "model provider").empty();
  for (const auto& w : detailValues(load, "startup warning")) addWarnings(w, r.warnings);
  std::string key = detail(auth, "stored API key");
  // The field stays empty when auth.credentials reports no stored key; any text other than "true"
  // counts as false.
  if (!key.empty()) r.storedApiKey = key == "true";
  r.authStorageMode = detail(auth, "auth storage mode");
  return r;
}

codexTurnResult codexTurn(const fs::path& codexHome, const codexRunOptions& options) {
  codexTurnResult r;
  runnerReport run = runCodex("exec", codexHome, options);
  // A timed-out run keeps its runner problem and has no exit status. `output` is standard output
  // followed by standard error.
  r.ran = run.finished && !run.timedOut;
  r.timedOut = run.timedOut;
  r.exitCode = run.status;
  r.output = run.out + run.err;
  r.problem = run.problem;
  return r;
}

// The report is parsed again, so only the two checks the tests read are printed. Raw standard
// output is printed when it holds no checks.
std::ostream& operator<<(std::ostream& out, const codexDoctorReport& r) {
  out << "codex doctor";
  if (!r.problem.empty()) out << ": " << r.problem;
  if (!r.errors.empty()) out << "\nstandard error:\n" << r.errors;
  json report = json::parse(r.json, nullptr, false);
  const json* checks = member(report, "checks");
  if (checks) {
    for (const char* name : {"config.load", "auth.credentials"}) {
      if (const json* check = member(*checks, name)) out << "\n" << name << ": " << check->dump(1);
    }
  } else if (!r.json.empty()) {
    out << "\nstandard output:\n" << r.json;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const codexTurnResult& r) {
  out << "codex exec";
  if (!r.problem.empty()) out << ": " << r.problem;
  if (r.exitCode) out << " (exit status " << *r.exitCode << ")";
  return out << "\n" << r.output;
}

}  // namespace veltrania::testing
