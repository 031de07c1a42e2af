// The helper's picture of the machine. The screens never ask the machine anything themselves:
// the status poll assembles a helperState again and again, and the two long operations (the
// install and the browser sign-in) publish their progress only through the process-wide
// installState and loginState, each behind its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/files.h"

namespace veltrania {

struct installState {
  std::string Phase = "idle";  // "idle", "downloading", "installing", "done", "error"
  std::int64_t Downloaded = 0; // bytes on disk so far, counting a resumed part
  std::int64_t Total = 0;      // expected size of the whole package
  double Speed = 0;            // bytes per second over the last measuring window
  int Mirror = 0;              // 1-based mirror being tried; 0 before the first
  std::string Error;           // the message in phase "error"
  bool operator==(const installState&) const = default;
};

struct loginState {
  std::string Phase = "idle";  // "idle", "waiting", "done", "error"
  std::string UserCode;        // the code the user confirms in the browser
  std::string URL;             // the verification page that was opened
  std::string Error;           // the message in phase "error"
  bool Add = false;            // the flow authorises further keys instead of signing in
  bool operator==(const loginState&) const = default;
};

struct helperState {
  bool CodexInstalled = false;
  installState Install;
  bool SignedIn = false;
  loginState Login;
  bool Configured = false;  // Codex's configuration points at the relay
  std::string Model;        // the model named in Codex's configuration, configured or not
  bool operator==(const helperState&) const = default;
};

// The process-wide progress records and their locks. startInstall takes installMu itself for its
// test-and-reset; everything else goes through setInstall, setLogin and currentState.
extern std::mutex installMu;
extern installState installProgress;
extern std::mutex loginMu;
extern loginState loginProgress;

void setInstall(const std::function<void(installState&)>& mutate);
void setLogin(std::string phase, std::string userCode, std::string url, std::string error, bool add);
installState installCopy();
loginState loginCopy();

// Device flows. Each new flow replaces the one before it (and signing out replaces them all): a
// replaced flow's poll task may still be running, but it must never write over the newer
// flow's state, so its writes go through setLoginFor and are dropped once it is not the newest.
// Starts a flow in phase "waiting" and returns its number.
std::uint64_t beginLoginFlow(std::string userCode, std::string url, bool add);
bool loginFlowCurrent(std::uint64_t flow);
// setLogin for `flow`, only while it is the newest; false when it was dropped.
bool setLoginFor(std::uint64_t flow, std::string phase, std::string userCode, std::string url, std::string error,
                 bool add);
// Sign-out: no flow is current any more and the phase is "idle".
void endLoginFlows();

// Codex's home folder: CODEX_HOME when set and not empty, else .codex in USERPROFILE (a relative
// .codex when neither is there). Not created here.
fs::path codexHome();

struct configProbe {
  bool configured = false;
  std::string model;
};
// What a config.toml text says: the first `model` key anywhere, and whether it names our provider
// together with the relay origin.
configProbe probeConfig(std::string_view text, std::string_view origin);
// The probe over config.toml in codexHome(); an unreadable file reads as not configured.
configProbe codexConfigured();

// True when Windows apps use the dark theme; any failure reads as light.
bool systemDark();

// Whether Codex is installed, as the poll asks it: the installer's cached detection, where a
// failed detection counts as not installed. The core stands below the installer, so the window
// host hands it in.
using codexProbe = std::function<bool()>;

// One snapshot of the machine, from detection, the two progress records, the configuration probe
// and the session store.
helperState currentState(const codexProbe& codexInstalled);

}  // namespace veltrania
