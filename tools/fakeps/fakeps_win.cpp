// A stand-in for Windows PowerShell, for tests and the local demo. Tests put the folder holding
// this powershell.exe first on PATH. It takes the helper's arguments, recognises each of the
// helper's scripts by its text and answers from a small JSON state file, the way the real
// cmdlets would; every script it receives is appended, verbatim, to a log.
//
//   FAKEPS_STATE  the state file:
//                 { "packages": [ { "family", "appId", "name", "dir", "exe" } ],  exe may be absent
//                   "throw": "message" }   every recognised script fails with this message
//   FAKEPS_LOG    the log: one JSON object per line, {"args": [...], "script": "..."}, where args
//                 are the arguments as received and script is the helper's script unwrapped
#include <windows.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/files.h"
#include "core/utf.h"
#include "installer/detect.h"
#include "installer/powershell.h"

using namespace veltrania;
using json = nlohmann::json;

namespace {

void write(const std::string& text) {
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

void writeLine(const std::string& text) { write(text + "\r\n"); }

void logScript(const std::vector<std::string>& args, const std::string& script) {
  auto logPath = envVar("FAKEPS_LOG");
  if (!logPath || logPath->empty()) return;
  json entry = {{"args", args}, {"script", script}};
  std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  HANDLE h = CreateFileW(wide(*logPath).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
  CloseHandle(h);
}

json loadState() {
  auto statePath = envVar("FAKEPS_STATE");
  if (!statePath || statePath->empty()) return json::object();
  auto text = readFile(pathOf(*statePath));
  if (!text) return json::object();
  json state = json::parse(*text, nullptr, false);
  return state.is_object() ? state : json::object();
}

std::string str(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Get-AppxPackage piped through the helper's filter, then the manifest's first application.
int answerDetection(const json& state) {
  static const std::regex codexName("Codex|ChatGPT|OpenAI", std::regex::icase);
  for (const auto& p : state.value("packages", json::array())) {
    if (!std::regex_search(str(p, "name"), codexName)) continue;
    writeLine(str(p, "family") + "|" + str(p, "appId") + "|" + str(p, "name") + "|" + str(p, "dir") + "|" +
              str(p, "exe"));
    break;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));

  const std::string prefix = wrapScript("");
  const std::string head = prefix.substr(0, prefix.find("try {\n") + 6);
  const std::string tail = prefix.substr(head.size());
  std::string script;
  if (args.size() == 6 && args[5].size() >= head.size() + tail.size() && args[5].starts_with(head) &&
      args[5].ends_with(tail)) {
    script = args[5].substr(head.size(), args[5].size() - head.size() - tail.size());
  }
  logScript(args, script.empty() && args.size() == 6 ? args[5] : script);

  std::vector<std::string> expected = powershellArgs("");
  expected.pop_back();
  if (args.size() != 6 || !std::equal(expected.begin(), expected.end(), args.begin())) {
    writeLine("fakeps: unexpected arguments");
    return 1;
  }

  json state = loadState();
  bool known = script == detectScript;
  if (!known) {
    writeLine("fakeps: unrecognised script");
    return 1;
  }
  // The wrapper's catch block: the exception's message, exit code 1.
  if (std::string fail = str(state, "throw"); !fail.empty()) {
    writeLine(fail);
    return 1;
  }
  return answerDetection(state);
}
