// A stand-in for Windows PowerShell, for tests and the local demo. Tests put the folder holding
// this powershell.exe first on PATH. It takes the helper's arguments, recognises each of the
// helper's scripts by its text (it rebuilds the script from the values it finds in it, with the
// helper's own builders, and compares), does what the real cmdlets would do to a small JSON
// state file, and appends every script it receives, verbatim, to a log.
//
//   FAKEPS_STATE  the state file (fakeps writes its changes back):
//     "packages":   [{family, appId, name, dir, exe}]      installed for this user; exe may be absent
//     "detectDelayMs": N            the detection takes N ms (Get-AppxPackage on a slow machine)
//     "throw":      "message"       every recognised script fails with this message
//     "processes":  [{id, name, path, closes}]             running; closes: "window" (on the close
//                   request), "force" (Stop-Process), "taskkill" (only taskkill), "never"
//     "closeWarning": "text"        printed by the close script before its answer (the running
//                   check answers from "processes" too)
//     "closedBy":   {"<id>": "window" | "force" | "taskkill"}   written: how each process ended
//     "startFails": "message"       the start script fails
//     "started":    ["shell:AppsFolder\..."]                   written: what was started
//     "elevation":  "same" (default) | "other" | "refuse"      who answers the elevation prompt
//     "tamper":     true            the install script file is changed before the prompt is answered
//     "install":    {"error": "text"} | {"silent": true}        the elevated install's outcome;
//                   with "delay_ms": N the user takes N ms to answer the prompt first
//     "package":    {family, appId, name, dir, exe}             what a successful install adds
//     "provisioned": [...]          written: provisioned for all users, not yet registered
//     "registerFails": "message"    the registration fails
//     "hang":       "pid file"      every script hangs for good, with a child that holds the output
//                                   open and writes its process id to the file
//     "elevatedProgram", "elevatedLength"   written: what the launcher asked to start elevated, and
//                   the length of that command line; past 2,048 characters the start fails as
//                   ShellExecuteEx would, and the launcher says "CANCELLED"
//   FAKEPS_LOG    one JSON object per line, {"args": [...], "script": "..."}: the arguments as
//                 received and the helper's script unwrapped
#include <windows.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/files.h"
#include "core/process.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/utf.h"
#include "installer/detect.h"
#include "installer/install.h"
#include "installer/powershell.h"
#include "installer/restart.h"

using namespace veltrania;
using json = nlohmann::json;

namespace {

// ---- output, log, state -----------------------------------------------------------------

std::string out;  // everything the script prints, written at the end

void print(const std::string& line) { out += line + "\r\n"; }

void logScript(const std::vector<std::string>& args, const std::string& script) {
  auto logPath = envVar("FAKEPS_LOG");
  if (!logPath || logPath->empty()) return;
  std::string line = json{{"args", args}, {"script", script}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  HANDLE h = CreateFileW(wide(*logPath).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
  CloseHandle(h);
}

fs::path statePath() { return pathOf(envVar("FAKEPS_STATE").value_or("")); }

json loadState() {
  auto text = readFile(statePath());
  json state = text ? json::parse(*text, nullptr, false) : json();
  return state.is_object() ? state : json::object();
}

void saveState(const json& state) {
  if (!statePath().empty()) writePrivateFile(statePath(), state.dump(2));
}

std::string str(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---- reading values back out of the helper's scripts ------------------------------------

bool isQuote(std::string_view s, std::size_t at, std::size_t* len) {
  utf8Char c = decodeUtf8(s, at);
  *len = c.len;
  return c.code == U'\'' || (c.valid && c.code >= 0x2018 && c.code <= 0x201B);
}

// The value of the PowerShell single-quoted literal that starts at `at` (a doubled quote of any
// kind stands for one), and where it ends.
std::optional<std::pair<std::string, std::size_t>> literalAt(std::string_view s, std::size_t at) {
  std::size_t len = 0;
  if (at >= s.size() || !isQuote(s, at, &len)) return std::nullopt;
  std::string value;
  for (std::size_t i = at + len; i < s.size();) {
    std::size_t qlen = 0;
    if (isQuote(s, i, &qlen)) {
      std::size_t next = 0;
      if (i + qlen < s.size() && isQuote(s, i + qlen, &next)) {
        value.append(s.substr(i, qlen));
        i += qlen + next;
        continue;
      }
      return std::pair(value, i + qlen);
    }
    utf8Char c = decodeUtf8(s, i);
    value.append(s.substr(i, c.len));
    i += c.len;
  }
  return std::nullopt;
}

// The literal that follows the first occurrence of `before`.
std::optional<std::string> literalAfter(std::string_view s, std::string_view before) {
  auto at = s.find(before);
  if (at == std::string_view::npos) return std::nullopt;
  auto lit = literalAt(s, at + before.size());
  if (!lit) return std::nullopt;
  return lit->first;
}

void writeResult(const std::string& path, const std::string& text) {
  // Out-File -Encoding utf8: a byte-order mark, the text, a line break.
  writePrivateFile(pathOf(path), "\xEF\xBB\xBF" + text + "\r\n");
}

// ---- the scripts ------------------------------------------------------------------------

int detectCodexScript(const json& state) {
  static const std::regex codexName("Codex|ChatGPT|OpenAI", std::regex::icase);
  for (const auto& p : state.value("packages", json::array())) {
    if (!std::regex_search(str(p, "name"), codexName)) continue;
    print(str(p, "family") + "|" + str(p, "appId") + "|" + str(p, "name") + "|" + str(p, "dir") + "|" + str(p, "exe"));
    break;
  }
  return 0;
}

int closeCodexScript(json& state, const std::string& dir, const std::string& exe) {
  auto inSet = [&](const json& p) {
    std::string path = str(p, "path");
    return (exe.empty() || asciiLower(str(p, "name")) == asciiLower(exe)) && !path.empty() &&
           asciiLower(path).starts_with(asciiLower(dir));
  };
  json kept = json::array();
  json& closedBy = state["closedBy"];
  if (!closedBy.is_object()) closedBy = json::object();
  bool any = false;
  for (const auto& p : state.value("processes", json::array())) {
    if (!inSet(p)) {
      kept.push_back(p);
      continue;
    }
    any = true;
    std::string how = str(p, "closes");
    if (how.empty()) how = "window";
    if (how == "never") {
      kept.push_back(p);
    } else {
      closedBy[std::to_string(p.value("id", 0))] = how;
    }
  }
  if (!state.value("closeWarning", "").empty()) print(state.value("closeWarning", ""));
  if (!any) {
    print("none");
    return 0;
  }
  state["processes"] = kept;
  print("closed");
  return 0;
}

int runningCodexScript(const json& state, const std::string& dir, const std::string& exe) {
  for (const auto& p : state.value("processes", json::array())) {
    std::string path = str(p, "path");
    if ((exe.empty() || asciiLower(str(p, "name")) == asciiLower(exe)) && !path.empty() &&
        asciiLower(path).starts_with(asciiLower(dir))) {
      print("running");
      return 0;
    }
  }
  print("none");
  return 0;
}

int startCodexScript(json& state, const std::string& target) {
  if (std::string fail = str(state, "startFails"); !fail.empty()) {
    print(fail);
    return 1;
  }
  state["started"].push_back(target);
  return 0;
}

// What the elevated PowerShell would do with the command the launcher hands it.
int elevatedRun(json& state, const std::string& script, const std::string& package, const std::string& log,
                const std::string& hash) {
  if (state.value("tamper", false)) {
    std::string changed = readFile(pathOf(script)).value_or("") + "\n# changed while the prompt was open";
    writePrivateFile(pathOf(script), changed);
  }
  auto bytes = readFile(pathOf(script));
  if (!bytes) return 1;  // ReadAllBytes throws; nothing is written
  if (sha256Hex(*bytes) != hash) {
    writeResult(log, "安装脚本在等待授权时被改动，为了安全没有运行");
    return 1;
  }
  if (*bytes != "\xEF\xBB\xBF" + std::string(installScript)) {
    writeResult(log, "fakeps: the install script is not the helper's");
    return 1;
  }
  json outcome = state.value("install", json::object());
  if (int wait = outcome.value("delay_ms", 0); wait > 0) Sleep(DWORD(wait));
  if (outcome.value("silent", false)) return 0;
  if (std::string fail = str(outcome, "error"); !fail.empty()) {
    writeResult(log, fail + "\r\n" + fail + "\r\n    + CategoryInfo          : NotSpecified");
    return 1;
  }
  json pkg = state.value("package", json::object());
  pkg["source"] = package;
  if (state.value("elevation", "same") == "other") {
    state["provisioned"].push_back(pkg);
    writeResult(log, "provisioned");
  } else {
    state["packages"].push_back(pkg);
    writeResult(log, "installed");
  }
  return 0;
}

// The security identifier the stand-in's user has.
const std::string fakeSid = "S-1-5-21-1004336348-1177238915-682003330-1001";

// ShellExecuteEx, and so Start-Process -Verb RunAs, refuses a longer command line.
constexpr std::size_t shellExecuteLimit = 2048;

int launcher(json& state, const std::string& program, const std::string& arguments) {
  print(std::string(promptMarker));
  state["elevatedProgram"] = program;
  std::string line = arguments;
  if (line.find(sidMarker) == std::string::npos) {
    print("fakeps: the elevated command has no place for the user's SID");
    return 1;
  }
  line.replace(line.find(sidMarker), sidMarker.size(), fakeSid);
  state["elevatedLength"] = wide(program).size() + 1 + wide(line).size();
  if (state.value("elevation", "same") == "refuse" || state["elevatedLength"].get<std::size_t>() > shellExecuteLimit) {
    print("CANCELLED");
    return 2;
  }
  // The elevated PowerShell's own reading of its command line: the switches, then -Command and
  // the rest joined by blanks.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(wide("powershell.exe " + line).c_str(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  const std::vector<std::string> switches = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"};
  std::string command;
  if (args.size() > switches.size() && std::equal(switches.begin(), switches.end(), args.begin())) {
    for (std::size_t i = switches.size(); i < args.size(); ++i) command += (command.empty() ? "" : " ") + args[i];
  }
  auto script = literalAfter(command, "ReadAllBytes(");
  auto hash = literalAfter(command, "if($h -ne ");
  auto package = literalAfter(command, " -Package ");
  auto log = literalAfter(command, " -Log ");
  std::string expected;
  if (script && hash && package && log) {
    expected = elevatedCommand(pathOf(*script), pathOf(*package), pathOf(*log), *hash);
    expected.replace(expected.find(sidMarker), sidMarker.size(), fakeSid);
  }
  if (expected.empty() || expected != command) {
    print("fakeps: unrecognised elevated command");
    return 1;
  }
  print("EXIT " + std::to_string(elevatedRun(state, *script, *package, *log, *hash)));
  return 0;
}

int registerPackage(json& state) {
  if (std::string fail = str(state, "registerFails"); !fail.empty()) {
    print(fail);
    return 1;
  }
  for (const auto& p : state.value("provisioned", json::array())) state["packages"].push_back(p);
  state["provisioned"] = json::array();
  return 0;
}

// A PowerShell that never ends, with a child of its own that holds the output pipe too: the
// child writes its process id to `pidFile` once it runs.
[[noreturn]] void hang(const std::string& pidFile) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = wide(commandLine({"powershell.exe", "--sleeper", pidFile}));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  Sleep(INFINITE);
  ExitProcess(1);
}

// Which of the helper's scripts this is, answered; none when it is not one of them.
std::optional<int> answer(json& state, const std::string& script) {
  if (std::string pidFile = str(state, "hang"); !pidFile.empty()) hang(pidFile);
  bool throws = !str(state, "throw").empty();
  auto fail = [&]() -> int {
    print(str(state, "throw"));
    return 1;
  };
  if (script == detectScript) {
    if (int wait = state.value("detectDelayMs", 0); wait > 0) Sleep(DWORD(wait));
    return throws ? fail() : detectCodexScript(state);
  }
  if (script == registerScript) return throws ? fail() : registerPackage(state);
  if (auto dir = literalAfter(script, "$dir = "), exe = literalAfter(script, "$exe = ");
      dir && exe && script == closeScript(*dir, *exe)) {
    return throws ? fail() : closeCodexScript(state, *dir, *exe);
  }
  if (auto dir = literalAfter(script, "$dir = "), exe = literalAfter(script, "$exe = ");
      dir && exe && script == runningScript(*dir, *exe)) {
    return throws ? fail() : runningCodexScript(state, *dir, *exe);
  }
  if (auto target = literalAfter(script, "Start-Process "); target && target->starts_with("shell:AppsFolder\\")) {
    std::string rest = target->substr(17);
    auto bang = rest.find('!');
    if (bang != std::string::npos && script == startScript(rest.substr(0, bang), rest.substr(bang + 1))) {
      return throws ? fail() : startCodexScript(state, *target);
    }
  }
  if (auto arguments = literalAfter(script, "$arguments = "), program = literalAfter(script, "Start-Process -FilePath ");
      arguments && program && script == launcherScript(pathOf(*program), *arguments)) {
    return throws ? fail() : launcher(state, *program, *arguments);
  }
  return std::nullopt;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  if (args.size() == 2 && args[0] == "--sleeper") {
    writePrivateFile(pathOf(args[1]), std::to_string(GetCurrentProcessId()));
    Sleep(INFINITE);
  }

  const std::string empty = wrapScript("");
  const std::string head = empty.substr(0, empty.find("try {\n") + 6);
  const std::string tail = empty.substr(head.size());
  std::string script;
  bool wrapped = args.size() == 6 && args[5].size() >= head.size() + tail.size() && args[5].starts_with(head) &&
                 args[5].ends_with(tail);
  if (wrapped) script = args[5].substr(head.size(), args[5].size() - head.size() - tail.size());
  logScript(args, wrapped ? script : (args.size() == 6 ? args[5] : ""));

  std::vector<std::string> expected = powershellArgs("");
  expected.pop_back();
  int code = 1;
  if (args.size() != 6 || !std::equal(expected.begin(), expected.end(), args.begin()) || !wrapped) {
    print("fakeps: unexpected arguments");
  } else {
    json state = loadState();
    if (auto answered = answer(state, script)) {
      code = *answered;
      saveState(state);
    } else {
      print("fakeps: unrecognised script");
    }
  }
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr);
  return code;
}
