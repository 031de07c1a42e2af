#include "relay/relay.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "core/origin.h"
#include "relay/fields.h"
#include "relay/url.h"

namespace veltrania {

const error errSessionExpired = error::make("登录已失效，请重新登录");
const error errRelayAnswer = error::make("中转站拒绝了请求");
const error errFlowExpired = error::make("授权已过期，请重新操作");

using json = nlohmann::json;

namespace {

bool fromOrigin(std::string_view url, std::string_view sentTo) {
  auto a = parseUrl(url);
  auto b = parseUrl(sentTo);
  return a && b && sameOrigin(*a, *b);
}

}  // namespace

error relayClient::call(std::string_view method, std::string_view path, const std::optional<relayFields>& request,
                        const replyReader& reply) {
  httpRequest req;
  req.method = std::string(method);
  req.url = s_.origin + std::string(path);
  if (request) {
    json body = json::object();
    for (const auto& [key, value] : *request) body[key] = value;
    req.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Veltrania-Helper/1.0"}};
  std::optional<std::string> sentToken;
  if (auto session = s_.sessions->load()) {
    sentToken = session->AppToken;
    req.headers.push_back({"X-App-Token", *sentToken});
  }

  // The exchange's time covers reading the reply as well: a reply that arrives at the last moment
  // is not read on past it.
  const timePoint deadline = s_.clock->now() + httpLimits{}.total;
  httpResult result = s_.http->send(req);
  const httpResponse& resp = result.response;

  // A 401 is a 401 whatever came after its head. It refuses the token this request carried:
  // a session signed in while the request was on its way is not the one refused, and stays.
  // Only the relay's own origin saw the token: a 401 from wherever a redirect led is that
  // host's business, and an ordinary reply.
  if (resp.status == 401 && fromOrigin(resp.url, req.url)) {
    if (sentToken) s_.sessions->clearIf(*sentToken);
    return errSessionExpired;
  }
  if (result.err) return error::wrap("连接中转站失败：%w", result.err);

  // One JSON value, as a stream reader takes it: anything after the envelope is not looked at.
  auto malformed = error::make("中转站返回异常（HTTP " + std::to_string(resp.status) + "）");
  json envelope;
  replyRead read = readReplyJson(
      repairedJsonText(resp.body), false, [&] { return s_.clock->now() >= deadline; }, envelope);
  if (read == replyRead::late) return error::wrap("连接中转站失败：%w", error::make("请求超时"));
  if (read != replyRead::ok || resp.truncated || !envelope.is_object()) return malformed;
  auto success = envelope.find("success");
  auto message = envelope.find("message");
  if ((success != envelope.end() && !success->is_boolean() && !success->is_null()) ||
      (message != envelope.end() && !message->is_string() && !message->is_null())) {
    return malformed;
  }

  if (success == envelope.end() || !success->is_boolean() || !success->get<bool>()) {
    std::string text = message != envelope.end() && message->is_string() ? message->get<std::string>() : "";
    // The one refusal word of the protocol itself: the device flow is over.
    if (text == "expired") return error::because(std::move(text), errFlowExpired);
    if (resp.status >= 200 && resp.status < 300) return error::because(std::move(text), errRelayAnswer);
    return error::make(std::move(text));
  }
  auto data = envelope.find("data");
  if (!reply || data == envelope.end() || data->is_null()) return {};
  try {
    reply(*data);
  } catch (const malformedReply&) {
    return malformed;
  } catch (const json::exception& e) {
    return error::make(e.what());
  }
  return {};
}

std::string relayClient::deviceName() {
  return "Windows · " + s_.hostName().value_or("");
}

relayClient& relay() {
  static relayClient client({&sharedHttp(), &sessions(), relayOrigin(), &systemClock(), openBrowser, computerName,
                             [](std::function<void()> task) { std::thread(std::move(task)).detach(); }});
  return client;
}

}  // namespace veltrania
