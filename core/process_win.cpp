#include <windows.h>

#include <memory>
#include <mutex>
#include <thread>

#include "core/utf.h"
#include "core/process.h"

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

spawned spawn(const fs::path& exe, const std::vector<std::string>& args, HANDLE out, DWORD flags = 0) {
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
                      attrs.creationFlags | CREATE_UNICODE_ENVIRONMENT | flags, nullptr, nullptr, &si, &s.pi)) {
    s.err = error::make("无法启动 " + pathText(exe.filename()) + "：" + systemMessage(GetLastError()));
  }
  return s;
}

}  // namespace

fs::path systemProgram(std::string_view name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return fs::path(std::wstring(dir, n < MAX_PATH ? n : 0)) / pathOf(name);
}

namespace {

// A job object that holds the child and everything it starts, so that one call ends them all. A
// helper that itself runs inside a job still gets one: Windows 8 and later nest jobs. Null when
// the job could not be made; the runner then ends only the child itself.
HANDLE jobFor(HANDLE process) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job && !AssignProcessToJobObject(job, process)) {
    CloseHandle(job);
    job = nullptr;
  }
  return job;
}

// The pipe is read on a thread of its own so that the runner can give up at the deadline. The
// reader owns the read end and the watch it feeds; a reader left behind (its pipe held open by a
// process outside the job) frees both once the pipe closes.
void readPipe(HANDLE readEnd, std::shared_ptr<childWatch> watch) {
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) watch->wrote(std::string_view(buf, got));
  CloseHandle(readEnd);
  watch->outputEnded();
}

}  // namespace

processResult runCaptured(const fs::path& exe, const std::vector<std::string>& args, const runLimits& limits) {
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
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // Suspended until it is inside its job, so that nothing it starts can escape the job.
    s = spawn(exe, args, writeEnd, CREATE_SUSPENDED);
    CloseHandle(writeEnd);
  }
  if (s.err) {
    CloseHandle(readEnd);
    r.err = s.err;
    return r;
  }
  HANDLE job = jobFor(s.pi.hProcess);
  ResumeThread(s.pi.hThread);
  CloseHandle(s.pi.hThread);

  auto watch = std::make_shared<childWatch>(limits);
  std::thread reader(readPipe, readEnd, watch);
  HANDLE process = s.pi.hProcess;
  std::thread waiter([process, watch] {
    WaitForSingleObject(process, INFINITE);
    watch->exited();
  });

  r.timedOut = watch->waitForEnd();
  if (r.timedOut) {
    if (!job || !TerminateJobObject(job, 1)) TerminateProcess(process, 1);
    watch->waitForExit();
  }
  waiter.join();
  if (watch->outputDone()) {
    reader.join();
  } else {
    reader.detach();
  }
  r.output = watch->output();
  if (job) CloseHandle(job);

  DWORD code = 0;
  if (r.timedOut) {
    r.err = pastDeadline(exe, *limits.deadline);
  } else if (GetExitCodeProcess(process, &code)) {
    r.exitCode = static_cast<int>(code);
  } else {
    r.err = systemError("GetExitCodeProcess", GetLastError());
  }
  CloseHandle(process);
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
