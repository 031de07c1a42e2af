#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// Each WinHTTP time-out covers one operation; giving every operation only what is left of its
// deadline keeps the whole within it.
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
      HINTERNET automatic = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0);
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
    std::string key = choice.how == proxyChoice::system ? "system"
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

// The blocking calls of one exchange, and the way to end them early. WinHTTP's time-outs cover
// one operation each (a name lookup, one address's connect, the send, one read), so an exchange
// of several can take many times its limit; abandon() closes the request handle a call is
// blocked on, which ends that call on Windows, and lets no further call start.
class exchangeGuard {
 public:
  explicit exchangeGuard(timePoint deadline) : deadline_(deadline) {}
  exchangeGuard(const exchangeGuard&) = delete;
  exchangeGuard& operator=(const exchangeGuard&) = delete;

  timePoint deadline() const { return deadline_; }

  // Runs `fn`, a blocking call on `request`, unless the exchange was abandoned. False when the
  // call failed or the exchange was abandoned; when abandon() closed the handle, `request` lets
  // go of it.
  template <class Fn>
  bool call(handle& request, Fn fn) {
    {
      std::lock_guard lock(mu_);
      if (abandoned_) return false;
      active_ = request.h;
    }
    bool ok = fn();
    std::lock_guard lock(mu_);
    active_ = nullptr;
    if (closed_ && closed_ == request.h) {
      request.h = nullptr;
      closed_ = nullptr;
    }
    return ok && !abandoned_;
  }

  bool expired() {
    std::lock_guard lock(mu_);
    return abandoned_ || std::chrono::steady_clock::now() >= deadline_;
  }

  void abandon() {
    HINTERNET blocked = nullptr;
    {
      std::lock_guard lock(mu_);
      abandoned_ = true;
      blocked = closed_ = std::exchange(active_, nullptr);
    }
    // Once marked closed, the handle is no longer touched by the exchange, whenever its call returns.
    if (blocked) WinHttpCloseHandle(blocked);
  }

 private:
  const timePoint deadline_;
  std::mutex mu_;  // guards everything below
  bool abandoned_ = false;
  HINTERNET active_ = nullptr;  // the handle a call is blocked on
  HINTERNET closed_ = nullptr;  // the handle abandon() closed
};

// Abandons an exchange at its deadline, from a thread of its own.
class deadlineWatch {
 public:
  explicit deadlineWatch(exchangeGuard& guard) : guard_(guard), thread_([this] { run(); }) {}
  ~deadlineWatch() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  deadlineWatch(const deadlineWatch&) = delete;
  deadlineWatch& operator=(const deadlineWatch&) = delete;

 private:
  void run() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, guard_.deadline(), [this] { return stopped_; })) guard_.abandon();
  }

  exchangeGuard& guard_;
  std::mutex mu_;  // guards stopped_
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread thread_;
};

error timedOut() { return error::make("请求超时"); }

// Proxy authentication schemes, the strongest first.
DWORD pickAuthScheme(DWORD supported) {
  for (DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_SCHEME_DIGEST,
                       WINHTTP_AUTH_SCHEME_BASIC}) {
    if (supported & scheme) return scheme;
  }
  return 0;
}

// A request whose response headers have arrived; the body is still to be read.
struct exchange {
  handle connect;
  handle request;
  httpResponse head;
  error err;
};

// Sends one hop and waits for its response's head; a proxy that asks for credentials gets them
// once, when it has some.
error sendHop(HINTERNET session, const httpRequest& hop, const proxyChoice& proxy, exchangeGuard& guard, exchange& x) {
  auto u = parseUrl(hop.url);
  if (!u) return error::make("网址无效：" + hop.url);
  std::string host = u->host.starts_with("[") ? u->host.substr(1, u->host.size() - 2) : u->host;
  x.connect = handle(WinHttpConnect(session, wide(host).c_str(), static_cast<INTERNET_PORT>(u->port), 0));
  if (!x.connect.h) return netError(GetLastError());
  x.request = handle(WinHttpOpenRequest(x.connect.h, wide(hop.method).c_str(), wide(u->target).c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        u->scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
  if (!x.request.h) return netError(GetLastError());
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(x.request.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);

  std::wstring headers;
  for (const auto& h : hop.headers) headers += wide(h.name) + L": " + wide(h.value) + L"\r\n";
  if (!headers.empty()) {
    WinHttpAddRequestHeaders(x.request.h, headers.c_str(), static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  }

  bool credentialsSent = false;
  for (;;) {
    DWORD len = hop.body ? static_cast<DWORD>(hop.body->size()) : 0;
    void* data = hop.body ? const_cast<char*>(hop.body->data()) : WINHTTP_NO_REQUEST_DATA;
    DWORD code = ERROR_SUCCESS;
    auto fails = [&](BOOL ok) {
      if (!ok) code = GetLastError();
      return ok != FALSE;
    };
    if (!arm(x.request.h, guard.deadline()) ||
        !guard.call(x.request,
                    [&] {
                      return fails(
                          WinHttpSendRequest(x.request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, len, len, 0));
                    }) ||
        !arm(x.request.h, guard.deadline()) ||
        !guard.call(x.request, [&] { return fails(WinHttpReceiveResponse(x.request.h, nullptr)); })) {
      return guard.expired() ? timedOut() : netError(code);
    }

    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(x.request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    x.head.status = static_cast<int>(status);
    x.head.headers = responseHeaders(x.request.h);
    if (x.head.status != 407) return {};

    DWORD supported = 0, first = 0, target = 0;
    DWORD scheme = 0;
    if (!credentialsSent && !proxy.user.empty() && WinHttpQueryAuthSchemes(x.request.h, &supported, &first, &target) &&
        target == WINHTTP_AUTH_TARGET_PROXY) {
      scheme = pickAuthScheme(supported);
    }
    if (!scheme || !WinHttpSetCredentials(x.request.h, WINHTTP_AUTH_TARGET_PROXY, scheme, wide(proxy.user).c_str(),
                                          wide(proxy.password).c_str(), nullptr)) {
      return error::make("代理服务器需要身份验证");
    }
    credentialsSent = true;
  }
}

// Sends the request and follows redirects until a response that is not a redirect has its head
// in, all within the guard's deadline.
exchange openExchange(sessionPool& pool, const httpRequest& req, exchangeGuard& guard, int maxRedirects) {
  httpRequest hop = req;
  for (int hops = 0;; ++hops) {
    exchange x;
    sessionPool::route route = pool.routeFor(hop.url);
    if (!route.session) {
      x.err = netError(GetLastError());
      return x;
    }
    if ((x.err = sendHop(route.session, hop, route.proxy, guard, x))) return x;

    auto location = x.head.header("Location");
    if (!location || !isRedirect(x.head.status)) return x;
    redirectHop next = followRedirect(req, hop, x.head.status, *location);
    if (!next.err && hops >= maxRedirects) next.err = error::make("服务器跳转次数过多");
    if (next.err) {
      x.err = next.err;
      return x;
    }
    hop = std::move(next.next);
  }
}

// The body of a response whose head has arrived, within the guard's deadline. False when it
// ended early (a broken connection, the deadline) or passed `maxBody`.
bool readBody(handle& request, exchangeGuard& guard, std::size_t maxBody, std::string& body) {
  for (;;) {
    if (!arm(request.h, guard.deadline())) return false;
    DWORD avail = 0;
    if (!guard.call(request, [&] { return WinHttpQueryDataAvailable(request.h, &avail) != FALSE; })) return false;
    if (avail == 0) return true;
    if (body.size() + avail > maxBody) {
      body.resize(maxBody + 1);
      return false;
    }
    std::size_t old = body.size();
    body.resize(old + avail);
    DWORD got = 0;
    if (!guard.call(request, [&] { return WinHttpReadData(request.h, body.data() + old, avail, &got) != FALSE; })) {
      body.resize(old);
      return false;
    }
    body.resize(old + got);
    if (got == 0) return true;
  }
}

httpResponse headOnly(const httpResponse& r) { return {r.status, r.headers, "", true}; }

// One exchange of the relay client, run on a thread of its own while the caller waits for it,
// but only until the deadline: then the caller abandons it and reports the time-out. Where
// closing the handle does not end the blocked call (Wine), the exchange's thread finishes on
// its own later, and the caller does not wait for it.
struct pendingExchange {
  explicit pendingExchange(timePoint deadline) : guard(deadline) {}
  exchangeGuard guard;
  std::mutex mu;  // guards head and result
  std::condition_variable cv;
  std::optional<httpResponse> head;  // once it has arrived: a 401 stays a 401 even when too late
  std::optional<httpResult> result;
};

httpResult runExchange(sessionPool& pool, const httpRequest& req, pendingExchange& p, const httpLimits& limits) {
  exchange x = openExchange(pool, req, p.guard, limits.maxRedirects);
  // A failure after the head arrived keeps the head: the caller may still act on the status.
  if (x.err) return {x.head.status ? headOnly(x.head) : httpResponse{}, x.err};
  {
    std::lock_guard lock(p.mu);
    p.head = headOnly(x.head);
  }
  httpResponse resp = std::move(x.head);
  // Once the headers are in, a failure while reading the body leaves a short body, not a
  // missing response: the caller sees what the server managed to send.
  bool complete = readBody(x.request, p.guard, limits.maxBody, resp.body);
  if (!complete && p.guard.expired()) return {headOnly(resp), timedOut()};
  if (resp.body.size() > limits.maxBody) return {headOnly(resp), error::make("服务器的回应过大")};
  auto announced = resp.header("Content-Length");
  resp.truncated = !complete || (announced && std::strtoull(announced->c_str(), nullptr, 10) > resp.body.size());
  return {std::move(resp), {}};
}

class winHttp final : public httpClient {
 public:
  explicit winHttp(const httpLimits& limits) : limits_(limits) {}

  httpResult send(const httpRequest& req) override {
    const timePoint deadline = std::chrono::steady_clock::now() + limits_.total;
    auto p = std::make_shared<pendingExchange>(deadline);
    std::thread([p, pool = pool_, req, limits = limits_] {
      httpResult r = runExchange(*pool, req, *p, limits);
      {
        std::lock_guard lock(p->mu);
        p->result = std::move(r);
      }
      p->cv.notify_all();
    }).detach();

    std::unique_lock lock(p->mu);
    if (p->cv.wait_until(lock, deadline, [&] { return p->result.has_value(); })) return std::move(*p->result);
    std::optional<httpResponse> head = p->head;
    lock.unlock();
    p->guard.abandon();
    return {head.value_or(httpResponse{}), timedOut()};
  }

 private:
  httpLimits limits_;
  // Shared with exchanges that may outlive the wait for them.
  std::shared_ptr<sessionPool> pool_ = std::make_shared<sessionPool>();
};

// A download's body, read as it comes; every read may wait only as long as the stall limit.
class winBody final : public httpBody {
 public:
  winBody(exchange x, duration stall) : x_(std::move(x)), stall_(stall) {}

  bodyRead read(char* buf, std::size_t n) override {
    if (!arm(x_.request.h, std::chrono::steady_clock::now() + stall_)) return {0, netError(ERROR_WINHTTP_TIMEOUT)};
    DWORD got = 0;
    if (!WinHttpReadData(x_.request.h, buf, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &got)) {
      return {0, netError(GetLastError())};
    }
    return {got, {}};
  }

 private:
  exchange x_;
  duration stall_;
};

class winStreamer final : public httpStreamer {
 public:
  explicit winStreamer(const streamLimits& limits) : limits_(limits) {}

  httpStream open(const httpRequest& req) override {
    exchange x;
    {
      exchangeGuard guard(std::chrono::steady_clock::now() + limits_.headers);
      deadlineWatch watch(guard);
      x = openExchange(pool_, req, guard, limits_.maxRedirects);
    }
    if (x.err) return {{}, nullptr, x.err};
    httpResponse head = x.head;
    return {std::move(head), std::make_unique<winBody>(std::move(x), limits_.stall), {}};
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
