// Everything the helper asks of the relay service: the API call with its reply envelope, the
// device sign-in confirmed in the browser, and the account with its keys and groups.
//
// Contents: records · the client and its seams · the process's client and free functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/session.h"
#include "relay/http.h"

namespace veltrania {

// The relay rejected the app token, or an operation needs a session and none is stored.
// Recognised by identity.
extern const error errSessionExpired;
// The relay understood the request and answered it with a refusal of its own (a 2xx reply whose
// envelope says no); the error's text is the relay's message. Recognised by identity.
extern const error errRelayAnswer;
// The relay no longer knows a device flow, or its time ran out: the relay's refusal "expired" to a
// poll. Recognised by identity.
extern const error errFlowExpired;

// ---- records -------------------------------------------------------------------------------

struct appMe {
  std::string Username;
  std::string Display;
  double Balance = 0;
  double Used = 0;
};

struct appKey {
  std::int64_t ID = 0;
  std::string Name;
  std::string Key;    // as the relay lists it; the secret comes only through bindKey
  std::string Group;  // empty: the default group
  std::int64_t Status = 0;
  bool Unlimited = false;
  double Remain = 0;
  double Used = 0;
  bool Bound = false;  // the session's key
};

struct appGroup {
  std::string Name;
  std::string Desc;
  std::string Color;
  std::optional<double> Ratio;  // none when the relay sends no ratio or null
};

struct accountData {
  appMe Me;
  std::vector<appKey> Keys;
  std::vector<appGroup> Groups;  // "auto" first, then by name
};

struct accountResult {
  std::optional<accountData> account;
  error err;
};

// The request body: a JSON object of string fields, in this order.
using relayFields = std::vector<std::pair<std::string, std::string>>;
// Decodes the reply's `data`; throws the JSON reader's exceptions when it does not fit.
using replyReader = std::function<void(const nlohmann::json& data)>;

// ---- the client ----------------------------------------------------------------------------

class relayClient {
 public:
  struct seams {
    httpClient* http;
    sessionStore* sessions;
    std::string origin;
    monotonicClock* clock;
    std::function<void(const std::string& url)> openUrl;
    std::function<std::optional<std::string>()> hostName;  // none when it cannot be read
    std::function<void(std::function<void()>)> spawn;      // runs a task of its own
  };
  explicit relayClient(seams s) : s_(std::move(s)) {}

  // One call of the "/api/app/" API. Sends the app token when a session is stored; a 401 signs
  // the user out. An error's text is what the user sees.
  error call(std::string_view method, std::string_view path, const std::optional<relayFields>& request,
             const replyReader& reply);

  // Starts a device flow (sign-in, or in add mode more keys for the signed-in user) and returns
  // once the approval page is open and the flow's poll task runs.
  error startLogin(bool add);
  // The flow's poll task; reports only through the login state, and only while it is the
  // newest flow.
  // `since` is the session store as the flow found it at its start; the approval's save happens
  // only while nothing has changed it since.
  void pollLogin(const std::string& deviceCode, const std::string& userCode, std::int64_t lifetimeSeconds, bool add,
                 std::uint64_t flow, const sessionMark& since);
  error bindKey(std::int64_t keyId);
  void logout();

  accountResult fetchAccount();
  error setKeyGroup(std::int64_t keyId, std::string_view group);

  std::string deviceName();

 private:
  seams s_;
};

// The process's client: WinHTTP with its 20-second limit, the session store, the build's relay
// origin, the steady clock, the default browser and the computer's name.
relayClient& relay();

inline error startLogin(bool add) { return relay().startLogin(add); }
inline void logout() { relay().logout(); }
inline accountResult fetchAccount() { return relay().fetchAccount(); }
inline error setKeyGroup(std::int64_t keyId, std::string_view group) { return relay().setKeyGroup(keyId, group); }

// Opens a web page in the user's default browser, fire and forget. Only absolute http and https
// addresses are opened, in the form browserUrl gives them: whatever else the relay might send
// (file: paths, UNC paths, other schemes, quotes) would make the shell run or open something
// else, so it is ignored.
void openBrowser(const std::string& url);
// The last address openBrowser was asked to open, whether it opened it or not; empty before the
// first. What the development build's frame record shows, so tests see what would have opened.
std::string lastBrowserRequest();

// The computer's host name, or none when it cannot be read.
std::optional<std::string> computerName();

}  // namespace veltrania
