/*
 * Holds the process-wide install and sign-in progress records, each behind its own mutex, so a
 * reader never sees a half-written record. Writers change a record under its lock, and readers
 * take whole copies. Sign-in writes carry a flow number, and setLoginFor drops any write whose
 * number is no longer the newest one handed out.
 */
#include "core/state.h"

namespace veltrania {

std::mutex installMu;
installState installProgress;
std::mutex loginMu;
loginState loginProgress;

void setInstall(const std::function<void(installState&)>& mutate) {
  std::lock_guard lock(installMu);
  mutate(installProgress);
}

void setLogin(loginPhase phase, std::string userCode, std::string url, std::string error, bool add) {
  std::lock_guard lock(loginMu);
  // Replaces the whole record, so a field the caller leaves empty here clears what an earlier
  // phase set.
  loginProgress = {phase, std::move(userCode), std::move(url), std::move(error), add};
}

namespace {
// Starts at 0, so the first flow is numbered 1. A later begin (2) or a sign-out makes writes for
// flow 1 fail.
std::uint64_t newestFlow = 0;  // guarded by loginMu
}

std::uint64_t beginLoginFlow(std::string userCode, std::string url, bool add) {
  std::lock_guard lock(loginMu);
  loginProgress = {loginPhase::waiting, std::move(userCode), std::move(url), "", add};
  // The number is raised under the same lock as the reset to waiting, so a reader never sees one
  // without the other.
  return ++newestFlow;
}

bool loginFlowCurrent(std::uint64_t flow) {
  std::lock_guard lock(loginMu);
  return flow == newestFlow;
}

bool setLoginFor(std::uint64_t flow, loginPhase phase, std::string userCode, std::string url, std::string error,
                 bool add) {
  std::lock_guard lock(loginMu);
  // The check and the write share one lock, so a begin or a sign-out can't slip in between them.
  if (flow != newestFlow) return false;
  loginProgress = {phase, std::move(userCode), std::move(url), std::move(error), add};
  return true;
}

void endLoginFlows() {
  std::lock_guard lock(loginMu);
  // No caller receives this number, so every flow handed out before now stops being current.
  ++newestFlow;
  loginProgress = loginState();
}

installState installCopy() {
  std::lock_guard lock(installMu);
  return installProgress;
}

loginState loginCopy() {
  std::lock_guard lock(loginMu);
  return loginProgress;
}

const char* phaseName(installPhase p) {
  switch (p) {
    case installPhase::idle: return "idle";
    case installPhase::downloading: return "downloading";
    case installPhase::installing: return "installing";
    case installPhase::done: return "done";
    case installPhase::error: return "error";
  }
  // Reached only for a value outside the named enumerators, which an enum class can still hold.
  return "";
}

const char* phaseName(loginPhase p) {
  switch (p) {
    case loginPhase::idle: return "idle";
    case loginPhase::waiting: return "waiting";
    case loginPhase::done: return "done";
    case loginPhase::error: return "error";
  }
  return "";
}

}  // namespace veltrania
