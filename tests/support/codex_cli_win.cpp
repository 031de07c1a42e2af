// Under Wine a Windows program starts a Unix program by its Z: name, with its command line split
// by the Windows rules, and the environment passes through. Wine does not wait for it, though: a
// wait on the process handle it returns ends at once, and there is no exit code to read. So the
// runner script reports through its result file, which appears whole, and this side waits for it.
#include <windows.h>

#include <thread>

#include "core/error.h"
#include "core/process.h"
#include "core/utf.h"
#include "tests/support/codex_cli.h"

namespace veltrania::testing::codexrun {

namespace {

// Wine's kernel32 answers the Unix name of a Windows path in memory of the process heap.
using unixNameFn = char*(CDECL*)(const wchar_t*);

unixNameFn unixNamer() {
  static unixNameFn fn = reinterpret_cast<unixNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  return fn;
}

std::wstring driveZ(const std::string& unixPath) {
  std::wstring name = L"Z:" + wide(unixPath);
  for (auto& c : name) {
    if (c == L'/') c = L'\\';
  }
  return name;
}

}  // namespace

bool canStartUnix(std::string& why) {
  if (unixNamer()) return true;
  why = "Not under Wine: this Windows has no Linux Codex CLI to run";
  return false;
}

bool unixFileExists(const std::string& unixPath) {
  return GetFileAttributesW(driveZ(unixPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> unixPath(const fs::path& p) {
  unixNameFn fn = unixNamer();
  if (!fn) return std::nullopt;
  char* name = fn(fs::absolute(p).wstring().c_str());
  if (!name) return std::nullopt;
  std::string text = name;
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

std::string runAndWait(const std::string& runner, const std::vector<std::string>& args, const fs::path& result,
                       std::chrono::milliseconds wait) {
  std::wstring app = driveZ(runner);
  std::vector<std::string> argv = {narrow(app)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring line = wide(commandLine(argv));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return systemError("CreateProcessW " + runner, GetLastError()).text();
  }
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);

  auto end = std::chrono::steady_clock::now() + wait;
  std::wstring resultName = result.wstring();
  while (GetFileAttributesW(resultName.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() > end) {
      return "codex-run left no result within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "";
}

}  // namespace veltrania::testing::codexrun
