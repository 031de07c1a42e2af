// The helper itself: what it knows of the machine and the account, what the window shows of it,
// and what the screens may ask for. The screens read this record and draw; they act only through
// its operations, which run slow work on background tasks and hand the results back to the UI
// thread as continuations. Nothing here calls the platform, so it builds and is tested natively.
//
// Contents: the panels · the operations · the `app` record · questions about the keys · the
// status poll's snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/shared_ui.h"
#include "core/state.h"
#include "relay/relay.h"
#include "uikit/ui.h"

namespace veltrania {

// The key table's widest key and allowance (screens/account.cpp), in device pixels, with what they
// were measured for: each key's text and allowance, and the scale (0: not measured).
struct tableNeeds {
  struct value {
    std::string key;
    bool unlimited = false;
    double remain = 0;
  };
  std::vector<value> values;
  float scale = 0;
  float key = 0, allowance = 0;
};

// The action panel shown. The numbers are those of the development build's frame record.
enum class panelKind { none = 0, install = 1, signIn = 2, apply = 3 };

// What an apply reports back: the model chosen, whether Codex was running (and so was reopened),
// what else it changed in Codex's files and what still keeps Codex from the relay (sentences).
struct applyOutcome {
  std::string model;
  bool reopened = false;
  error err;
  std::vector<std::string> changed;
  std::vector<std::string> remaining;
};

// A state Codex's files can be brought back to, as the restore list shows it: `id` is the
// operation's own name for it, the lines are texts to show.
struct restoreChoice {
  std::string id, title, sub;
};
// What a restore reports back: whether the files were restored, whether Codex was reopened.
struct restoreOutcome {
  bool restored = false;
  bool reopened = false;
  error err;
};

// What the screens may have done. The program puts in the real operations (`helperOperations`);
// tests put in fakes. Each may be left empty, and then does nothing (a fetch then fails).
struct operations {
  std::function<void()> startInstall;                   // returns at once; the install task reports by state
  std::function<accountResult()> fetchAccount;          // runs on a background task
  std::function<void()> logout;                         // runs on a background task
  std::function<void(const std::string& url)> openUrl;  // the default browser, fire and forget
  std::function<error(bool add)> startLogin;            // runs on a background task
  std::function<bool(std::string_view text)> copyText;  // the clipboard; false when it failed
  // Both run on a background task; `moveProfile`: the legacy profile the user agreed to moving out
  // of config.toml (empty: none).
  std::function<applyOutcome(const std::string& moveProfile)> applyCodex;
  std::function<applyOutcome(std::int64_t keyId, const std::string& moveProfile)> switchKey;
  std::function<error(std::int64_t keyId, std::string_view group)> setKeyGroup;  // a background task
  std::function<bool()> codexRunning;                          // a background task; false when it cannot tell
  std::function<std::vector<restoreChoice>()> restoreChoices;  // a background task; newest first
  // A background task: writes both of Codex's files from the choice, and with `reopen` closes and
  // reopens Codex.
  std::function<restoreOutcome(const std::string& id, bool reopen)> restoreCodex;
  std::string origin;  // the relay's web address, for its pages
};

// The real operations: the installer, the relay client, Codex's configuration and the browser;
// the clipboard is the window's, so the window host hands it in.
operations helperOperations(std::function<bool(std::string_view text)> copyText);

class app : public sharedUi {
 public:
  explicit app(ui& u, monotonicClock& clock = systemClock());

  ui& u;  // the window's toolkit state: its clock, its toasts and its picker
  operations act;

  // ---- view state (UI thread only)
  helperState st;  // the UI thread's copy of the snapshot
  panelKind panel = panelKind::none;
  timePoint panelSince{};
  std::optional<accountData> acc;  // the account as last fetched; none until loaded
  bool accLoading = false;         // the newest fetch has not delivered yet
  std::string accErr;              // the newest fetch failed: why (shown while no account is)
  timePoint accRetryAt{};          // after a failed fetch, the automatic one waits until then
  std::string lastAddDone;         // user code of the last add-keys flow announced
  // Fetches are numbered: a newer one supersedes those still running, whose results are dropped.
  std::uint64_t accStarted = 0;    // number of the newest fetch started
  std::uint64_t accDelivered = 0;  // number of the newest fetch whose result was taken
  // Signed out from the window, and the poll has not said so yet: no automatic fetch meanwhile
  // (there is no session to fetch with).
  bool signingOut = false;
  std::uint64_t signOutSeen = 0;    // snapshots taken when the sign-out task ended
  std::int64_t pendingKey = 0;      // key chosen for Codex and not yet applied; 0 = none
  bool groupDirty = false;          // the bound key's group changed since the last apply
  std::uint64_t groupChanges = 0;   // times groupDirty was set, so an apply knows what it covered
  bool loginStarting = false;       // a sign-in start from the window has not answered yet
  bool addStarting = false;         // likewise for an add-keys flow
  bool applying = false;            // an apply is running, or asking whether Codex runs
  bool checkingCodex = false;       // asking whether Codex runs, before an apply
  bool restoring = false;           // a restore is listing, asking whether Codex runs or running
  std::uint64_t sessionsEnded = 0;  // sign-outs seen, so a late answer knows its session
  bool signedInSeen = false;
  std::string applyErr;                    // the last failed apply's message, while its cause lasts
  std::vector<std::string> applyNotes;     // what the last apply changed besides the relay's settings
  std::string loginErr;                    // the last failed start of a sign-in from the window
  std::string addressShownFor;             // the flow (its code) whose approval address is shown
  std::string addressOf;                   // the Login.URL that `address` was worked out for
  std::optional<std::string> address;      // approvalAddress's answer for it
  std::string addErr;                      // the last failed start of an add-keys flow
  std::map<std::int64_t, bool> busyGroup;  // keys whose group change is in flight
  tableNeeds widest;                       // measured again only when the keys or the scale change
  gfxBitmap* logo = nullptr;               // decoded at start-up; null when it could not be
  int logoW = 0, logoH = 0;

  // ---- the frame's start: the newest snapshot, the finished tasks' continuations, then the view
  // state brought into line with the snapshot (sync).
  void beginFrame();
  void sync();
  // Fetches the account again; returns at once.
  void loadAccount();

  // ---- what the screens ask for (actions.cpp)
  // Starts the download and installation; the frame's copy of the snapshot says so until the poll
  // does.
  void install();
  // "退出": asks whether Codex's own configuration comes back too.
  void askSignOut();
  void signOut();
  // The states Codex's files can be restored to, in the picker's sheet; picking one restores it.
  void openRestore();
  // Restores Codex's files to the choice `id`, asking first when Codex runs (the restore closes
  // it); `signOutToo`: the sign-out that restores the original.
  void restore(const std::string& id, bool signOutToo = false);
  // A device flow from the window: a sign-in, or with `add` more keys. One start at a time per
  // kind; its start error lands in `loginErr` or `addErr`.
  void startLogin(bool add);
  // Applies the chosen key to Codex; `switching` when it is another key than the bound one. When
  // Codex is running it asks first, since the apply closes it.
  void apply(bool switching);
  // The key picked for Codex; the bound key again cancels a pending switch.
  void chooseKey(std::int64_t keyId);
  // Moves `key` to `group` at the relay; `wasBound`: it was Codex's key when it was picked.
  void moveKey(const appKey& key, const std::string& group, bool wasBound);
  void reload();  // "刷新", "重试", F5: a new fetch, superseding one that is still running
  // Opens the waiting flow's approval page again; a sign-in's panel then also shows its address.
  void openApproval();
  void copyAddress();
  void openUrl(const std::string& url);
  void openPage(std::string_view path);  // a page of the relay's website
  void copyCode(std::string_view code);

 private:
  // An apply as it was decided at the click.
  struct applyPlan {
    bool sw = false;
    std::int64_t key = 0;             // the key to switch to; 0 when not switching
    std::int64_t picked = 0;          // pendingKey then
    std::uint64_t groupChanges = 0;   // groupChanges then
    std::uint64_t sessionsEnded = 0;  // sessionsEnded then
    std::string moveProfile;          // the legacy profile the user agreed to moving out
  };
  bool samePlanSession(const applyPlan& plan) const;
  void checkRunningThenApply(const applyPlan& plan);
  void runRestore(const std::string& id, bool reopen, bool signOutToo);
  // The window's side of a finished sign-out: the account goes, and the poll is asked.
  void signedOut();
  void runApply(const applyPlan& plan);
};

// ---- questions about the keys (account.cpp)
// The session's key (the relay marks it bound).
const appKey* boundKey(const app& a);
const appKey* keyById(const app& a, std::int64_t id);
// Whether the relay's listing of a key (the whole key, or masked: its first and last characters
// around "…", "*" or "•") can be `secret`.
bool listedAs(std::string_view listed, std::string_view secret);
// Codex will use the relay with a key of the user's: what Codex reads points at the relay with the
// key in auth.json and nothing keeps it from it, and that key is one the account lists as it is
// (before the account is read: one the helper wrote). Step 3, the apply panel and the sign-out
// question all go by this.
bool codexApplied(const app& a);
// The account's key that Codex sends to the relay: the one "使用中". None unless codexApplied.
const appKey* inUseKey(const app& a);
// The key an apply writes unless another is picked: Codex's own, else the session's, else (the
// session's key is gone from the account) the first listed. Never a key the account lacks.
const appKey* defaultKey(const app& a);
// The key Codex is to use: the one picked, else the default.
const appKey* chosenKey(const app& a);
const appGroup* groupFor(const app& a, std::string_view name);
// A key without a group is in the relay's "default" group: the two names are one place.
inline bool isDefaultGroup(std::string_view name) { return name.empty() || name == "default"; }
inline bool sameGroup(std::string_view a, std::string_view b) {
  return a == b || (isDefaultGroup(a) && isDefaultGroup(b));
}
// Applying the chosen key first makes it the session's key (it is not the bound one).
bool switching(const app& a);
// The apply gives Codex another of the account's keys than the one it uses with the relay now.
// (A switch to the key Codex already uses only brings the session in line.)
bool codexGetsNewKey(const app& a);
// The group of the key Codex uses changed, and Codex has not been given it yet.
bool groupChangePending(const app& a);
// What the window can say about the key in Codex's auth.json.
enum class codexKeyNote {
  none,     // auth.json holds no key
  listed,   // one of the account's keys
  foreign,  // a key the helper did not write and the session does not hold
  gone,     // a key the helper wrote that the account no longer lists
  unknown,  // the account has not been read
};
codexKeyNote codexKeyState(const app& a);
// The model Codex uses, as the window names it.
std::string_view codexModel(const app& a);
// The waiting flow's approval page as the browser gets it; none when the helper refuses to open
// it (not an http or https address, or one the command line could misread). Worked out once per
// address, not in every frame.
const std::optional<std::string>& approvalAddress(app& a);

// ---- the status poll's snapshot (snapshot.cpp)

// Whether Codex is installed, as the poll asks it (the installer's cached detection, where a
// failed detection counts as not installed); none until the first detection has ended.
using codexProbe = std::function<std::optional<bool>()>;

// One snapshot of the machine, from detection, the two progress records, the configuration probe
// and the session store.
helperState currentState(const codexProbe& codexInstalled);

}  // namespace veltrania
