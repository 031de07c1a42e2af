// The helper's picture of the machine. The screens never ask the machine anything themselves:
// the status poll assembles a helperState again and again, and the two long operations (the
// install and the browser sign-in) publish their progress only through the process-wide
// installState and loginState, each behind its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrania {

// Where the install stands. It leaves idle only through startInstall.
enum class installPhase {
  idle,         // no install was started in this run of the program
  downloading,  // the package is being downloaded
  installing,   // downloaded; the elevated installation runs
  done,         // installed, and Codex was detected
  error,        // the attempt failed; Error says why
};

// Where a browser sign-in (or an add-keys flow) stands.
enum class loginPhase {
  idle,     // none yet, and again after sign-out
  waiting,  // open in the browser: UserCode and URL are set
  done,     // approved
  error,    // Error says why
};

// The phases by name, as the development build's frame record writes them.
const char* phaseName(installPhase p);
const char* phaseName(loginPhase p);

struct installState {
  installPhase Phase = installPhase::idle;
  std::int64_t Downloaded = 0;  // bytes on disk so far, counting a resumed part
  std::int64_t Total = 0;       // expected size of the whole package
  double Speed = 0;             // bytes per second over the last measuring window
  int Mirror = 0;               // 1-based mirror being tried; 0 before the first
  std::string Error;            // the message in phase "error"
  bool operator==(const installState&) const = default;
};

struct loginState {
  loginPhase Phase = loginPhase::idle;
  std::string UserCode;  // the code the user confirms in the browser
  std::string URL;       // the verification page that was opened
  std::string Error;     // the message in phase "error"
  bool Add = false;      // the flow authorises further keys instead of signing in
  bool operator==(const loginState&) const = default;
};

// Where Codex takes the key it sends from.
enum class codexKeySource {
  none,         // nowhere: it sends no key
  authFile,     // auth.json
  environment,  // CODEX_API_KEY, or the provider's own variable
  keyring,      // the Credential Manager
};

// A setting that keeps Codex from using the relay with the key in auth.json.
struct codexStop {
  std::string text;    // what it does and where it is, as the window says it
  bool fixed = false;  // the apply changes it (it lives in config.toml)
  bool fatal = false;  // Codex does not start at all
  bool operator==(const codexStop&) const = default;
};

// What Codex will do with the files and settings it reads (codexconfig works it out).
struct codexReading {
  bool starts = true;    // Codex can load its configuration
  std::string provider;  // the provider it uses ("openai" when the files name none)
  std::string model;     // the model it uses; empty: Codex's own default
  bool relay = false;    // the provider is the relay's: our id, with its address at the relay
  codexKeySource keyFrom = codexKeySource::none;
  // The key it sends. A secret: compared, never shown or recorded.
  std::string key;
  // The profile a legacy `profile = "…"` selector in config.toml names: current Codex does not
  // start with one, and the apply offers to move it into a profile file of its own.
  std::optional<std::string> legacyProfile;
  std::vector<codexStop> stops;
  bool operator==(const codexReading&) const = default;
};

// Codex will use the relay with the key in auth.json: it starts, the provider is the relay's, the
// key comes from auth.json, and nothing stops it.
inline bool usesRelay(const codexReading& r) {
  return r.starts && r.relay && r.keyFrom == codexKeySource::authFile && !r.key.empty() && r.stops.empty();
}

struct helperState {
  bool CodexInstalled = false;
  bool CodexChecked = false;  // detection has answered at least once (before, CodexInstalled means nothing)
  installState Install;
  bool SignedIn = false;
  loginState Login;
  codexReading Codex;           // what Codex will do with its files and settings
  std::int64_t CodexKeyID = 0;  // which of the user's keys Codex's key was written as; 0 when not known
  bool CodexKeyIsSessions = false;  // it is the very key the session holds (so its id is certain)
  bool operator==(const helperState&) const = default;
};

// A download or an installation is under way: the install can't be started again meanwhile.
inline bool installBusy(const installState& s) {
  return s.Phase == installPhase::downloading || s.Phase == installPhase::installing;
}

// The process-wide progress records and their locks. startInstall takes installMu itself for its
// test-and-reset; everything else goes through setInstall, setLogin and the copies.
extern std::mutex installMu;
extern installState installProgress;
extern std::mutex loginMu;
extern loginState loginProgress;

void setInstall(const std::function<void(installState&)>& mutate);
void setLogin(loginPhase phase, std::string userCode, std::string url, std::string error, bool add);
installState installCopy();
loginState loginCopy();

// Device flows. Each new flow replaces the one before it (and signing out replaces them all): a
// replaced flow's poll task may still be running, but it must never write over the newer
// flow's state, so its writes go through setLoginFor and are dropped once it is not the newest.
// Starts a flow in phase waiting and returns its number.
std::uint64_t beginLoginFlow(std::string userCode, std::string url, bool add);
bool loginFlowCurrent(std::uint64_t flow);
// setLogin for `flow`, only while it is the newest; false when it was dropped.
bool setLoginFor(std::uint64_t flow, loginPhase phase, std::string userCode, std::string url, std::string error,
                 bool add);
// Sign-out: no flow is current any more and the phase is idle.
void endLoginFlows();

// True when Windows apps use the dark theme; any failure reads as light.
bool systemDark();

}  // namespace veltrania
