#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/env.h"
#include "core/utf.h"
#include "relay/http.h"
#include "relay/proxy.h"
#include "relay/url.h"

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace veltrania {

namespace {

// A WinHTTP handle, closed when it goes.
struct handle {
  HINTERNET h = nullptr;
  handle() = default;
  explicit handle(HINTERNET v) : h(v) {}
  ~handle() {
    if (h) WinHttpCloseHandle(h);
  }
  handle(handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  handle& operator=(handle&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
};

error netError(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine reports a read that waited too long as the socket's own error
      return error::make("请求超时");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return error::make("找不到服务器");
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return error::make("无法连接到服务器");
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return error::make("连接被中断");
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return error::make("安全连接失败，服务器证书无效");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return error::make("服务器的回应无效");
    default:
      break;
  }
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text(buf ? buf : L"", n);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return error::make("网络错误（代码 " + std::to_string(code) + "）");
  return error::make(narrow(text));
}

std::vector<httpHeader> responseHeaders(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  raw.resize(size / sizeof(wchar_t));
  std::string text = narrow(raw);
  std::vector<httpHeader> headers;
  std::size_t at = text.find("\r\n");  // past the status line
  while (at != std::string::npos && at + 2 < text.size()) {
    std::size_t start = at + 2;
    at = text.find("\r\n", start);
    std::string line = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    headers.push_back({line.substr(0, colon), value});
  }
  return headers;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Sets every WinHTTP time-out of the request to what is left until `deadline`, so that no single
// operation outlasts it; false when nothing is left.
bool arm(HINTERNET request, timePoint deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  int ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
  WinHttpSetTimeouts(request, ms, ms, ms, ms);
  DWORD v = static_cast<DWORD>(ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &v, sizeof v);
  return true;
}

// One WinHTTP session per way out (direct, the system's settings, each named proxy), opened on
// first use and kept: a session's proxy is set when it is opened, which every version of
// WinHTTP honours, unlike a proxy set on a single request.
class sessionPool {
 public:
  ~sessionPool() {
    for (auto& [key, session] : sessions_) {
      if (session) WinHttpCloseHandle(session);
    }
  }

  struct route {
    HINTERNET session = nullptr;
    proxyChoice proxy;  // its credentials, when the proxy asks for them
  };

  route routeFor(const std::string& url) {
    proxyChoice choice = chooseProxy(url, [](std::string_view name) { return envVar(name); });
    std::lock_guard lock(mu_);
    if (choice.how == proxyChoice::system && !automaticTried_) {
      automaticTried_ = true;
      // No agent: a request carries only the headers its caller sets.
      HINTERNET automatic =
          WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (automatic) sessions_["system"] = automatic;
    }
    if (choice.how == proxyChoice::system && !sessions_.contains("system")) {
      // Before Windows 8.1 (and under Wine) the system's proxy is read from the user's settings,
      // with the hosts they listed to bypass it.
      WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
      choice = {proxyChoice::direct, ""};
      if (WinHttpGetIEProxyConfigForCurrentUser(&ie) && ie.lpszProxy) {
        choice = userProxy(url, narrow(ie.lpszProxy), ie.lpszProxyBypass ? narrow(ie.lpszProxyBypass) : "");
      }
      if (ie.lpszProxy) GlobalFree(ie.lpszProxy);
      if (ie.lpszProxyBypass) GlobalFree(ie.lpszProxyBypass);
      if (ie.lpszAutoConfigUrl) GlobalFree(ie.lpszAutoConfigUrl);
    }
    std::string key = choice.how == proxyChoice::system   ? "system"
                      : choice.how == proxyChoice::direct ? "direct"
                                                          : "proxy " + choice.server;
    if (auto it = sessions_.find(key); it != sessions_.end()) return {it->second, choice};
    HINTERNET session =
        choice.how == proxyChoice::named
            ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, wide(choice.server).c_str(), L"", 0)
            : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session) sessions_[key] = session;
    return {session, choice};
  }

 private:
  std::mutex mu_;  // guards sessions_ and automaticTried_
  std::map<std::string, HINTERNET> sessions_;
  bool automaticTried_ = false;
};

// The two handles of one hop: the connection to the host, and the request on it. The request
// goes first, as WinHTTP wants children closed before their parent.
struct hopHandles {
  handle connect;
  handle request;
};

error timedOut() { return error::make("请求超时"); }

// Holds the current hop's handles and ends the exchange at its deadline. WinHTTP's time-outs
// cover one operation each (a name lookup, one address's connect, the send, one read), so an
// exchange of several can take many times its limit: at the deadline a watchdog thread closes
// the request handle, which ends the call blocked on it.
//
// The request handle is touched only under the lock, except by a blocking call, which reads it
// under the lock and never again after it returns; the watchdog closes it under the lock and
// forgets it, so that nothing uses it afterwards.
class deadlineGuard {
 public:
  explicit deadlineGuard(timePoint deadline) : deadline_(deadline), watchdog_([this] { watch(); }) {}
  ~deadlineGuard() {
    {
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    wake_.notify_all();
    watchdog_.join();
  }
  deadlineGuard(const deadlineGuard&) = delete;
  deadlineGuard& operator=(const deadlineGuard&) = delete;

  // The next hop's handles take the place of the last one's, which are closed.
  void hold(hopHandles hop) {
    std::lock_guard lock(mu_);
    hop_ = std::move(hop);
  }

  // The handles, for a caller that reads on without a deadline (a download's body); no request
  // handle when the deadline has passed.
  hopHandles release() {
    std::lock_guard lock(mu_);
    return std::move(hop_);
  }

  // Runs `fn(request)`, a call that may block, with every WinHTTP time-out set to what is left
  // of the deadline. False when `fn` fails or the deadline has passed before it could start.
  template <class Fn>
  bool blocking(Fn fn) {
    HINTERNET request = nullptr;
    {
      std::lock_guard lock(mu_);
      if (expired_ || !hop_.request.h || !arm(hop_.request.h, deadline_)) return false;
      request = hop_.request.h;
    }
    return fn(request);
  }

  // Runs `fn(request)`, a call that returns at once (headers, credentials). False when `fn`
  // fails or the watchdog has closed the handle.
  template <class Fn>
  bool quick(Fn fn) {
    std::lock_guard lock(mu_);
    return hop_.request.h && fn(hop_.request.h);
  }

  // The deadline has passed, whether or not the watchdog has acted on it yet.
  bool expired() {
    std::lock_guard lock(mu_);
    return expired_ || std::chrono::steady_clock::now() >= deadline_;
  }

 private:
  void watch() {
    std::unique_lock lock(mu_);
    if (wake_.wait_until(lock, deadline_, [this] { return finished_; })) return;
    expired_ = true;
    if (HINTERNET request = std::exchange(hop_.request.h, nullptr)) {
      // Wine does not end a call blocked on a closed handle, but its next wait takes this limit:
      // a reply that trickles in then ends at its next byte.
      WinHttpSetTimeouts(request, 1, 1, 1, 1);
      WinHttpCloseHandle(request);
    }
  }

  const timePoint deadline_;
  std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  bool finished_ = false;
  bool expired_ = false;
  hopHandles hop_;
  std::thread watchdog_;  // last: it starts once everything above is ready
};

// Proxy authentication schemes, the strongest first.
DWORD pickAuthScheme(DWORD supported) {
  for (DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_SCHEME_DIGEST,
                       WINHTTP_AUTH_SCHEME_BASIC}) {
    if (supported & scheme) return scheme;
  }
  return 0;
}

// Gives the proxy the credentials it asks for; false when it asked for something else, or the
// user gave none.
bool answerProxy(HINTERNET request, const proxyChoice& proxy) {
  DWORD supported = 0, first = 0, target = 0;
  if (proxy.user.empty() || !WinHttpQueryAuthSchemes(request, &supported, &first, &target) ||
      target != WINHTTP_AUTH_TARGET_PROXY) {
    return false;
  }
  DWORD scheme = pickAuthScheme(supported);
  return scheme && WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, wide(proxy.user).c_str(),
                                         wide(proxy.password).c_str(), nullptr);
}

// The response's head, and why the exchange ended without its body.
struct exchangeHead {
  httpResponse head;  // status and headers, once they arrived
  error err;
};

// Sends one hop and waits for its response's head; a proxy that asks for credentials gets them
// once, when there are some.
exchangeHead sendHop(HINTERNET session, const httpRequest& hop, const proxyChoice& proxy, deadlineGuard& guard) {
  auto u = parseUrl(hop.url);
  if (!u) return {{}, error::make("网址无效：" + hop.url)};
  std::string host = u->host.starts_with("[") ? u->host.substr(1, u->host.size() - 2) : u->host;
  hopHandles h;
  h.connect = handle(WinHttpConnect(session, wide(host).c_str(), static_cast<INTERNET_PORT>(u->port), 0));
  if (!h.connect.h) return {{}, netError(GetLastError())};
  h.request = handle(WinHttpOpenRequest(h.connect.h, wide(hop.method).c_str(), wide(u->target).c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        u->scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
  if (!h.request.h) return {{}, netError(GetLastError())};
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(h.request.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  std::wstring headers;
  for (const auto& hd : hop.headers) headers += wide(hd.name) + L": " + wide(hd.value) + L"\r\n";
  if (!headers.empty()) {
    WinHttpAddRequestHeaders(h.request.h, headers.c_str(), static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  }
  guard.hold(std::move(h));

  DWORD len = hop.body ? static_cast<DWORD>(hop.body->size()) : 0;
  void* data = hop.body ? const_cast<char*>(hop.body->data()) : WINHTTP_NO_REQUEST_DATA;
  for (bool credentialsSent = false;; credentialsSent = true) {
    DWORD code = ERROR_SUCCESS;
    auto succeeded = [&](BOOL ok) {
      if (!ok) code = GetLastError();
      return ok != FALSE;
    };
    if (!guard.blocking([&](HINTERNET r) {
          return succeeded(WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, len, len, 0));
        }) ||
        !guard.blocking([&](HINTERNET r) { return succeeded(WinHttpReceiveResponse(r, nullptr)); })) {
      return {{}, guard.expired() ? timedOut() : netError(code)};
    }
    exchangeHead x;
    bool proxyAnswered = false;
    bool readable = guard.quick([&](HINTERNET r) {
      DWORD status = 0;
      DWORD size = sizeof status;
      WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX);
      x.head.status = static_cast<int>(status);
      x.head.headers = responseHeaders(r);
      proxyAnswered = x.head.status == 407 && !credentialsSent && answerProxy(r, proxy);
      return true;
    });
    if (!readable) return {{}, timedOut()};
    if (x.head.status != 407) return x;
    if (!proxyAnswered) return {std::move(x.head), error::make("代理服务器需要身份验证")};
  }
}

// Sends the request and follows redirects until a response that is not a redirect has its head
// in, all within the guard's deadline.
exchangeHead openExchange(sessionPool& pool, const httpRequest& req, deadlineGuard& guard, int maxRedirects) {
  httpRequest hop = req;
  for (int hops = 0;; ++hops) {
    sessionPool::route route = pool.routeFor(hop.url);
    if (!route.session) return {{}, netError(GetLastError())};
    exchangeHead x = sendHop(route.session, hop, route.proxy, guard);
    x.head.url = hop.url;
    auto location = x.head.header("Location");
    if (x.err || !location || !isRedirect(x.head.status)) return x;
    redirectHop next = followRedirect(req, hop, x.head.status, *location);
    if (!next.err && hops >= maxRedirects) next.err = error::make("服务器跳转次数过多");
    if (next.err) return {std::move(x.head), next.err};
    hop = std::move(next.next);
  }
}

// The body of a response whose head has arrived, within the guard's deadline. False when it
// ended early (a broken connection, the deadline) or passed `maxBody`.
bool readBody(deadlineGuard& guard, std::size_t maxBody, std::string& body) {
  for (;;) {
    DWORD avail = 0;
    if (!guard.blocking([&](HINTERNET r) { return WinHttpQueryDataAvailable(r, &avail) != FALSE; })) return false;
    if (avail == 0) return true;
    if (body.size() + avail > maxBody) {
      body.resize(maxBody + 1);
      return false;
    }
    std::size_t old = body.size();
    body.resize(old + avail);
    DWORD got = 0;
    if (!guard.blocking([&](HINTERNET r) { return WinHttpReadData(r, body.data() + old, avail, &got) != FALSE; })) {
      body.resize(old);
      return false;
    }
    body.resize(old + got);
    if (got == 0) return true;
  }
}

// A response cut off after its head: the status and headers stay, so that a 401 is still a 401.
httpResponse headOnly(const httpResponse& r) { return {r.status, r.headers, "", true, r.url}; }

class winHttp final : public httpClient {
 public:
  explicit winHttp(const httpLimits& limits) : limits_(limits) {}

  httpResult send(const httpRequest& req) override {
    deadlineGuard guard(std::chrono::steady_clock::now() + limits_.total);
    auto [head, err] = openExchange(pool_, req, guard, limits_.maxRedirects);
    if (err) return {head.status ? headOnly(head) : httpResponse{}, err};
    // Once the headers are in, a failure while reading the body leaves a short body, not a
    // missing response: the caller sees what the server managed to send.
    bool complete = readBody(guard, limits_.maxBody, head.body);
    if (head.body.size() > limits_.maxBody) return {headOnly(head), error::make("服务器的回应过大")};
    auto announced = head.header("Content-Length");
    head.truncated = !complete || (announced && std::strtoull(announced->c_str(), nullptr, 10) > head.body.size());
    // Wine ends a read that ran out of time as if the body had ended; short of its length, past
    // the deadline, it is the deadline that cut it.
    if (head.truncated && guard.expired()) return {headOnly(head), timedOut()};
    return {std::move(head), {}};
  }

 private:
  httpLimits limits_;
  sessionPool pool_;
};

// A download's body, read as it comes; every read may wait only as long as the stall limit.
class winBody final : public httpBody {
 public:
  winBody(hopHandles h, duration stall) : h_(std::move(h)), stall_(stall) {}

  bodyRead read(char* buf, std::size_t n) override {
    if (!arm(h_.request.h, std::chrono::steady_clock::now() + stall_)) return {0, netError(ERROR_WINHTTP_TIMEOUT)};
    DWORD got = 0;
    if (!WinHttpReadData(h_.request.h, buf, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &got)) {
      return {0, netError(GetLastError())};
    }
    return {got, {}};
  }

 private:
  hopHandles h_;
  duration stall_;
};

class winStreamer final : public httpStreamer {
 public:
  explicit winStreamer(const streamLimits& limits) : limits_(limits) {}

  httpStream open(const httpRequest& req) override {
    deadlineGuard guard(std::chrono::steady_clock::now() + limits_.headers);
    auto [head, err] = openExchange(pool_, req, guard, limits_.maxRedirects);
    if (err) return {{}, nullptr, err};
    hopHandles h = guard.release();
    if (!h.request.h) return {{}, nullptr, timedOut()};
    return {std::move(head), std::make_unique<winBody>(std::move(h), limits_.stall), {}};
  }

 private:
  streamLimits limits_;
  sessionPool pool_;
};

}  // namespace

std::unique_ptr<httpClient> makeSystemHttp(const httpLimits& limits) { return std::make_unique<winHttp>(limits); }

std::unique_ptr<httpStreamer> makeSystemStreamer(const streamLimits& limits) {
  return std::make_unique<winStreamer>(limits);
}

}  // namespace veltrania
