/*
 * Starts hidden child processes with CreateProcessW. runCaptured gives the child one inheritable
 * pipe end as both standard output and standard error, reads until the pipe closes, then waits for
 * the exit code. startDetached starts the child without handles and closes its own handles to it
 * at once. Both hold spawnMu around spawn.
 */
#include <windows.h>

#include <mutex>

#include "core/utf.h"
#include "installer/process.h"

namespace veltrania {

namespace {

// Children inherit every inheritable handle open at the moment they start. Pipe ends are made
// inheritable only inside this lock and closed in the parent before it is released, so a child
// started by another thread at the same time can never hold our pipe open.
std::mutex spawnMu;

struct spawned {
  PROCESS_INFORMATION pi{};
  error err;
};

// The full path goes both as the application name, so no search takes place, and as argv[0] of the
// quoted command line. Handles are inherited only when `out` is given, and standard input is left
// unset.
spawned spawn(const fs::path& exe, const std::vector<std::string>& args, HANDLE out) {
  std::vector<std::string> argv{pathText(exe)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring line = wide(commandLine(argv));

  processAttrs attrs = hidden();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = attrs.hideWindow ? SW_HIDE : SW_SHOWNORMAL;
  if (out) {
    si.dwFlags |= STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = out;
  }
  spawned s;
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, out ? TRUE : FALSE,
                      attrs.creationFlags | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &s.pi)) {
    s.err = error::make("无法启动 " + pathText(exe.filename()) + "：" + systemMessage(GetLastError()));
  }
  return s;
}

}  // namespace

fs::path systemProgram(std::string_view name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  // GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too small;
  // in both cases the folder part is left empty.
  return fs::path(std::wstring(dir, n < MAX_PATH ? n : 0)) / pathOf(name);
}

processResult runCaptured(const fs::path& exe, const std::vector<std::string>& args) {
  processResult r;
  HANDLE readEnd = nullptr;
  spawned s;
  {
    std::lock_guard lock(spawnMu);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
      r.err = systemError("CreatePipe", GetLastError());
      return r;
    }
    // Only the write end goes to the child. The read end is made non-inheritable so the child
    // cannot hold its own pipe open.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    s = spawn(exe, args, writeEnd);
    // With the parent's copy of the write end closed, ReadFile reports end of file once the child,
    // and anything that inherited the end from it, has closed it.
    CloseHandle(writeEnd);
  }
  if (s.err) {
    CloseHandle(readEnd);
    r.err = s.err;
    return r;
  }
  CloseHandle(s.pi.hThread);
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) r.output.append(buf, got);
  CloseHandle(readEnd);
  WaitForSingleObject(s.pi.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(s.pi.hProcess, &code)) {
    r.exitCode = static_cast<int>(code);
  } else {
    // exitCode stays -1 when the code cannot be read; err is set only then or on a failed start.
    r.err = systemError("GetExitCodeProcess", GetLastError());
  }
  CloseHandle(s.pi.hProcess);
  return r;
}

error startDetached(const fs::path& exe, const std::vector<std::string>& args) {
  spawned s;
  {
    std::lock_guard lock(spawnMu);
    s = spawn(exe, args, nullptr);
  }
  if (s.err) return s.err;
  CloseHandle(s.pi.hThread);
  CloseHandle(s.pi.hProcess);
  return {};
}

}  // namespace veltrania
