// View state that follows the snapshot: which action panel is shown and since when, the account
// data fetched from the relay, and the flags that lose their meaning when the user signs out.
#include "app/app.h"

#include <algorithm>

namespace veltrania {

using namespace std::chrono_literals;

namespace {

// After a failed fetch the automatic reload waits this long, so a relay that is down is asked at
// most this often (explicit reloads are not held back).
constexpr duration accountRetry = 15s;

panelKind panelFor(const helperState& s) {
  if (!s.CodexInstalled) return panelKind::install;
  return s.SignedIn ? panelKind::apply : panelKind::signIn;
}

}  // namespace

app::app(ui& window, monotonicClock& clock) : sharedUi(clock), u(window) {
  // Called from other threads, once the window host has put in its frame request.
  invalidate = [this] { u.invalidate(); };
  jobFailed = [this](const std::string& message) { u.toast(message); };
}

void app::beginFrame() {
  // The continuations run after the lock is released: they may queue work or take it themselves.
  std::vector<continuation> work = takeShared(st, u.isDark);
  for (continuation& then : work) {
    if (then) then();
  }
  sync();
}

void app::sync() {
  // A sign-out ends once the snapshot says so, or once a new sign-in is under way, or once a
  // snapshot taken after the sign-out task has come in (should the stored session have survived
  // it, the account is shown again rather than never).
  if (!st.SignedIn || (st.Login.Phase == loginPhase::waiting && !st.Login.Add) || snapshotsTaken() > signOutSeen) {
    signingOut = false;
  }
  if (!st.SignedIn) {
    if (signedInSeen) {
      ++sessionsEnded;
      // A question or a list about the ended session's keys means nothing any more.
      u.pick.open = false;
    }
    signedInSeen = false;
    acc.reset();
    pendingKey = 0;
    groupDirty = false;
    // Nothing of the ended session is shown or held against the next one.
    applyErr.clear();
    applyNotes.clear();
    addErr.clear();
    accErr.clear();
    accRetryAt = {};
    // A fetch still in flight was made with the session that has just ended: whatever it brings
    // must not show up after the next sign-in.
    accDelivered = accStarted;
    accLoading = false;
  } else {
    signedInSeen = true;
    if (!acc && !accLoading && !signingOut && u.now >= accRetryAt) loadAccount();
  }

  const loginState& login = st.Login;
  if (login.Add && login.Phase == loginPhase::done && login.UserCode != lastAddDone) {
    lastAddDone = login.UserCode;
    u.toast("已添加令牌");
    loadAccount();
  }

  panelKind wanted = panelFor(st);
  if (wanted != panel) {
    panel = wanted;
    panelSince = u.now;
  }
}

// Fetches may overlap (the add-keys announcement and "刷新" do not wait for a running one). Each
// is numbered, and only the newest one's result is taken: a slow relay answers an older question
// after the user asked a newer one.
void app::loadAccount() {
  accLoading = true;
  std::uint64_t n = ++accStarted;
  std::function<accountResult()> fetch = act.fetchAccount;
  background([this, n, fetch = std::move(fetch)]() -> continuation {
    accountResult got = fetch ? fetch() : accountResult{std::nullopt, error::make("无法读取账户")};
    return [this, n, got = std::move(got)]() mutable {
      if (n != accStarted || n <= accDelivered) return;
      accLoading = false;
      accDelivered = n;
      if (got.err || !got.account) {
        accErr = got.err ? got.err.text() : "无法读取账户";
        // Without an account the keys card says so and offers to try again; over one still shown
        // the toast tells why the figures did not change.
        if (acc) u.toast(accErr);
        accRetryAt = u.now + accountRetry;
        return;
      }
      accErr.clear();
      acc = std::move(got.account);
      // A key chosen earlier that the account no longer lists cannot be switched to.
      if (pendingKey != 0 &&
          std::none_of(acc->Keys.begin(), acc->Keys.end(), [&](const appKey& k) { return k.ID == pendingKey; })) {
        pendingKey = 0;
      }
    };
  });
}

}  // namespace veltrania
