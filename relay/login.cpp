#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/state.h"
#include "core/process.h"
#include "relay/fields.h"
#include "relay/relay.h"
#include "relay/url.h"

namespace veltrania {

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct startReply {
  std::string DeviceCode, UserCode, VerifyURL;
  std::int64_t ExpiresIn = 0;
};

struct pollReply {
  std::string Status, AppToken;
  std::vector<std::int64_t> TokenIDs;
};

}  // namespace

error relayClient::startLogin(bool add) {
  if (!add) s_.sessions->clear();
  // What the flow's save at approval must still find: a sign-out or a newer sign-in since then
  // means the flow no longer speaks for the user.
  sessionMark since = s_.sessions->mark();
  if (add && !since.s) return errSessionExpired;
  startReply start;
  error err = call("POST", "/api/app/device/start", relayFields{{"device", deviceName()}}, [&](const json& d) {
    readField(d, "device_code", start.DeviceCode);
    readField(d, "user_code", start.UserCode);
    readField(d, "verify_url", start.VerifyURL);
    readField(d, "expires_in", start.ExpiresIn);
  });
  if (err) return err;

  std::uint64_t flow = beginLoginFlow(start.UserCode, start.VerifyURL, add);
  s_.openUrl(start.VerifyURL);
  s_.spawn([this, start, add, flow, since] {
    pollLogin(start.DeviceCode, start.UserCode, start.ExpiresIn, add, flow, since);
  });
  return {};
}

void relayClient::pollLogin(const std::string& deviceCode, const std::string& userCode, std::int64_t lifetimeSeconds,
                            bool add, std::uint64_t flow, const sessionMark& since) {
  // The relay's lifetime is trusted up to a day; beyond that the arithmetic itself would break.
  const timePoint deadline = s_.clock->now() + std::chrono::seconds(std::clamp<std::int64_t>(lifetimeSeconds, 0, 86400));
  while (s_.clock->now() < deadline) {
    sleepFor(*s_.clock, 1s);
    // A newer flow or a sign-out took over: this one ends without a word.
    if (!loginFlowCurrent(flow)) return;

    pollReply poll;
    error err = call("POST", "/api/app/device/poll", relayFields{{"device_code", deviceCode}}, [&](const json& d) {
      readField(d, "status", poll.Status);
      readField(d, "app_token", poll.AppToken);
      readField(d, "token_ids", poll.TokenIDs);
    });
    if (err) {
      if (err.is(errFlowExpired)) break;
      // The relay's own answer about this flow (the user refused it in the browser) ends it with
      // the relay's words; waiting on until the deadline would only leave the code on screen.
      if (err.is(errSessionExpired) || err.is(errRelayAnswer)) {
        setLoginFor(flow, loginPhase::error, "", "", err.text().empty() ? "授权失败，请重新操作" : err.text(), add);
        return;
      }
      continue;  // the network or the relay hiccupped; the user may still approve
    }
    if (poll.Status != "approved") continue;

    if (add) {
      // The relay attached the approved keys to the account; they show at the next account load.
      setLoginFor(flow, loginPhase::done, userCode, "", "", true);
      return;
    }
    if (poll.AppToken.empty() || poll.TokenIDs.empty()) {
      setLoginFor(flow, loginPhase::error, "", "", "授权结果异常，请重新登录", false);
      return;
    }
    if (!loginFlowCurrent(flow)) return;
    if (error saveErr = s_.sessions->saveIf({poll.AppToken, "", poll.TokenIDs.front()}, since)) {
      // Signed out, or signed in through a newer flow, while this answer was on its way.
      if (saveErr.is(errSessionChanged)) return;
      setLoginFor(flow, loginPhase::error, "", "", "保存登录信息失败：" + saveErr.text(), false);
      return;
    }
    if (error bindErr = bindKey(poll.TokenIDs.front())) {
      setLoginFor(flow, loginPhase::error, "", "", bindErr.text(), false);
      return;
    }
    setLoginFor(flow, loginPhase::done, "", "", "", false);
    return;
  }
  setLoginFor(flow, loginPhase::error, "", "", "授权已过期，请重新操作", add);
}

error relayClient::bindKey(std::int64_t keyId) {
  sessionMark since = s_.sessions->mark();
  if (!since.s) return errSessionExpired;
  std::string apiKey;
  if (error err = call("GET", "/api/app/keys/" + std::to_string(keyId) + "/secret", std::nullopt,
                       [&](const json& d) { readField(d, "api_key", apiKey); })) {
    return err;
  }
  // A sign-out or a rejected token while the secret was on its way ended this session.
  error err = s_.sessions->saveIf({since.s->AppToken, apiKey, keyId}, since);
  return err.is(errSessionChanged) ? errSessionExpired : err;
}

void relayClient::logout() {
  if (s_.sessions->load()) call("POST", "/api/app/logout", std::nullopt, nullptr);
  s_.sessions->clear();
  endLoginFlows();
}

namespace {
std::mutex browserMu;
std::string browserRequest;
}  // namespace

std::string lastBrowserRequest() {
  std::lock_guard lock(browserMu);
  return browserRequest;
}

void openBrowser(const std::string& url) {
  {
    std::lock_guard lock(browserMu);
    browserRequest = url;
  }
  // rundll32 hands the rest of its command line to the URL handler as it stands, quotes and all:
  // only a URL without anything the command line could change may go.
  auto safe = browserUrl(url);
  if (!safe) return;
  startDetached(systemProgram("rundll32.exe"), {"url.dll,FileProtocolHandler", *safe});
}

}  // namespace veltrania
