// The server around the handlers: every request is logged, may meet an injected fault, and is
// then routed to the app API, the OpenAI-style API, the mirrors, the web pages or the control
// API. Also the helpers that the handler files share (replies, random codes, device flows).
#include "tools/relaysim/relay_sim.h"

#include <sys/socket.h>

#include <atomic>
#include <map>
#include <memory>

#include "tools/relaysim/sim_core.h"
#include "tools/relaysim/sim_server.h"

namespace veltrania::relaysim {

namespace {

void logRequest(simCore& core, const httplib::Request& req, bool proxied) {
  ojson headers = ojson::object();
  for (const auto& [name, value] : wireHeaders(req)) {
    if (headers.contains(name)) {
      headers[name] = headers[name].get<std::string>() + ", " + value;
    } else {
      headers[name] = value;
    }
  }
  auto q = req.target.find('?');
  std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
  core.requests.push_back({{"method", req.method},
                           {"path", req.path},
                           {"query", query},
                           {"headers", std::move(headers)},
                           {"body", req.body},
                           {"proxied", proxied}});
  // A demo left running for days should not grow without end; tests never come near this.
  constexpr std::size_t maxLogged = 10000;
  if (core.requests.size() > maxLogged) core.requests.erase(core.requests.begin());
}

std::optional<simFault> takeFault(simCore& core, const httplib::Request& req) {
  for (auto it = core.faults.begin(); it != core.faults.end(); ++it) {
    if (!it->method.empty() && it->method != req.method) continue;
    if (it->path != req.path) continue;
    simFault f = *it;
    if (it->times > 0 && --it->times == 0) core.faults.erase(it);
    return f;
  }
  return std::nullopt;
}

// The wait lets go of the lock, so other requests go on meanwhile; a stopping server cuts it
// short.
void waitDelay(simCore& core, int ms) {
  std::unique_lock lock(core.mu);
  core.stopCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return core.stopping; });
}

const char* reasonPhrase(int status) {
  static const std::map<int, const char*> phrases = {{200, "OK"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {403, "Forbidden"},
                                                     {404, "Not Found"},
                                                     {407, "Proxy Authentication Required"},
                                                     {429, "Too Many Requests"},
                                                     {500, "Internal Server Error"},
                                                     {502, "Bad Gateway"},
                                                     {503, "Service Unavailable"},
                                                     {504, "Gateway Timeout"}};
  auto it = phrases.find(status);
  return it == phrases.end() ? "Error" : it->second;
}

// What a reverse proxy in front of a relay shows when the relay behind it is down.
std::string proxyErrorPage(int status) {
  std::string title = std::to_string(status) + " " + reasonPhrase(status);
  return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
         "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
}

// A reply that trickles out a byte at a time, a pause before each: every single read a client
// makes succeeds, so only a limit on the whole exchange ends it. The connection is cut at the
// end (or when the client goes, or the server stops); httplib's own reply then fails to write.
void drip(simCore& core, const simFault& f) {
  std::string body = f.body.empty() ? R"({"success":true,"message":"","data":null})" : f.body;
  std::string head = "HTTP/1.1 " + std::to_string(f.status) + " " + reasonPhrase(f.status) +
                     "\r\nContent-Type: " + f.contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  std::string slow = f.dripHead ? head + body : body;
  if (!f.dripHead && !writeRaw(head)) return dropConnection();
  for (char c : slow) {
    {
      std::unique_lock lock(core.mu);
      if (core.stopCv.wait_for(lock, std::chrono::milliseconds(f.dripMs), [&] { return core.stopping; })) break;
    }
    if (peerClosed() || !writeRaw(std::string_view(&c, 1))) break;
  }
  dropConnection();
}

std::string base64(std::string_view in) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < in.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? digits[n & 63] : '=';
  }
  return out;
}

void applyFault(const simFault& f, httplib::Response& res) {
  if (f.kind == "drop") {
    dropConnection();
  } else if (f.kind == "envelope") {
    sendJson(res, f.status, {{"success", false}, {"message", f.message}});
  } else if (f.kind == "html") {
    sendHtml(res, f.status, f.body.empty() ? proxyErrorPage(f.status) : f.body);
  } else if (f.kind == "no-data") {
    sendJson(res, f.status, {{"success", true}, {"message", ""}});
  } else if (f.kind == "raw") {
    res.status = f.status;
    for (const auto& [name, value] : f.headers) res.set_header(name, value);
    res.set_content(f.body, f.contentType);
  }
}

void route(simCore& core, const httplib::Request& req, httplib::Response& res) {
  if (req.path.starts_with("/api/app/")) {
    handleApp(core, req, res);
  } else if (isMirrorPath(req.path)) {
    handleMirror(core, req, res);
  } else if (!handleOpenAi(core, req, res) && !handlePage(core, req, res)) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
  }
}

void dispatch(simCore& core, const httplib::Request& req, httplib::Response& res) {
  // The control API is the tests' side door: it is neither logged nor faulted, so that setting
  // up a test never disturbs what it checks.
  if (req.path == "/_sim" || req.path.starts_with("/_sim/")) {
    handleControl(core, req, res);
    return;
  }
  // A request in absolute form ("GET http://relay.test/api/app/me") is what a client sends to
  // a proxy: the simulator plays that proxy and serves it as if it had been sent to itself, so
  // tests can see that a client honours its proxy settings.
  const httplib::Request* r = &req;
  httplib::Request direct;
  bool proxied = req.path.starts_with("http://");
  if (proxied) {
    direct = req;
    auto slash = req.path.find('/', 7);
    direct.path = slash == std::string::npos ? "/" : req.path.substr(slash);
    r = &direct;
  }
  std::optional<simFault> fault;
  bool proxyRefuses = false;
  {
    std::lock_guard lock(core.mu);
    logRequest(core, *r, proxied);
    // As a proxy that wants credentials: Basic, the kind a proxy URL's "user:password@" gives.
    proxyRefuses = proxied && !core.proxyAuth.empty() &&
                   wireHeader(req, "Proxy-Authorization") != "Basic " + base64(core.proxyAuth);
    if (!proxyRefuses) fault = takeFault(core, *r);
  }
  if (proxyRefuses) {
    res.status = 407;
    res.set_header("Proxy-Authenticate", "Basic realm=\"relaysim\"");
    res.set_content("proxy authentication required\n", "text/plain; charset=utf-8");
    return;
  }
  if (fault && fault->delayMs > 0) waitDelay(core, fault->delayMs);
  if (fault && fault->kind == "drip") {
    drip(core, *fault);
  } else if (fault && fault->kind != "delay") {
    applyFault(*fault, res);
  } else {
    route(core, *r, res);
  }
  // httplib answers a Range by cutting whatever body the handler set; a mirror answers Range
  // itself, and a fault on a mirror path must reach the client as it was asked for.
  if (isMirrorPath(r->path)) keepWhole(res);
}

}  // namespace

const char* flowStatusName(flowStatus s) {
  switch (s) {
    case flowStatus::pending:
      return "pending";
    case flowStatus::approved:
      return "approved";
    case flowStatus::denied:
      return "denied";
    case flowStatus::expired:
      return "expired";
  }
  return "pending";
}

void sendJson(httplib::Response& res, int status, const ojson& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, ojson::error_handler_t::replace), "application/json");
}

void envelope(httplib::Response& res, int status, bool success, const std::string& message, const ojson& data) {
  sendJson(res, status, {{"success", success}, {"message", message}, {"data", data}});
}

void sendHtml(httplib::Response& res, int status, const std::string& page) {
  res.status = status;
  res.set_content(page, "text/html; charset=utf-8");
}

std::optional<json> bodyObject(const httplib::Request& req) {
  auto j = json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::string randomText(simCore& core, std::string_view alphabet, std::size_t length) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += alphabet[pick(core.rng)];
  return out;
}

flowStatus currentStatus(deviceFlow& f) {
  if (f.status == flowStatus::pending && simClock::now() >= f.deadline) f.status = flowStatus::expired;
  return f.status;
}

deviceFlow* findFlow(simCore& core, std::string_view deviceCode, std::string_view userCode) {
  if (deviceCode.empty() && userCode.empty()) return core.flows.empty() ? nullptr : &core.flows.back();
  for (auto& f : core.flows) {
    if (!deviceCode.empty() && f.deviceCode == deviceCode) return &f;
    if (!userCode.empty() && userCode.size() == f.userCode.size() &&
        std::equal(userCode.begin(), userCode.end(), f.userCode.begin(),
                   [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
      return &f;
  }
  return nullptr;
}

void approveFlow(simCore& core, deviceFlow& f, simUser& user, std::vector<std::int64_t> ids) {
  f.status = flowStatus::approved;
  f.user = user.username;
  f.tokenIds = std::move(ids);
  if (f.add) {
    // The keys join the token that started the flow, so the helper sees them at its next load.
    f.appToken = f.startToken;
    for (auto& t : user.appTokens) {
      if (t.token != f.startToken) continue;
      for (auto id : f.tokenIds)
        if (std::find(t.keys.begin(), t.keys.end(), id) == t.keys.end()) t.keys.push_back(id);
    }
    return;
  }
  f.appToken = "vat-" + randomText(core, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 40);
  user.appTokens.push_back({f.appToken, f.tokenIds, 0});
}

simKey& createKey(simCore& core, simUser& user, std::string name) {
  simKey k;
  k.id = nextKeyId(core.state);
  k.name = std::move(name);
  k.secret = "sk-" + randomText(core, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 48);
  k.key = maskKey(k.secret);
  k.remain = 10;
  user.keys.push_back(std::move(k));
  return user.keys.back();
}

ojson flowJson(deviceFlow& f) {
  auto left = std::chrono::ceil<std::chrono::seconds>(f.deadline - simClock::now()).count();
  flowStatus st = currentStatus(f);
  return {{"device_code", f.deviceCode},
          {"user_code", f.userCode},
          {"device", f.device},
          {"status", flowStatusName(st)},
          {"add", f.add},
          {"user", f.user},
          {"lifetime", f.lifetime},
          {"expires_in", st == flowStatus::pending ? std::max<std::int64_t>(left, 0) : 0},
          {"app_token", f.appToken},
          {"token_ids", f.tokenIds}};
}

relaySim::relaySim(simState initial) : core_(std::make_unique<simCore>()), server_(std::make_unique<simServer>()) {
  core_->initial = initial;
  core_->state = std::move(initial);
  core_->requestShutdown = [this] { stop(); };
  // Enough workers that a reply held back by a delay fault never stalls the others, and room
  // for clients that keep their connection for many calls.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  server_->set_keep_alive_max_count(100);
  // httplib's default also sets SO_REUSEPORT, with which a second simulator would bind the same
  // port and the kernel would share connections between the two. Only SO_REUSEADDR, so that a
  // port in use fails to bind and a restarted simulator still gets its port back at once.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto handler = [core = core_.get()](const httplib::Request& req, httplib::Response& res) {
    dispatch(*core, req, res);
  };
  // httplib reads the body of a POST, PUT, PATCH or DELETE that announces no length until the
  // client closes the connection; HTTP says such a request has no body, and `curl -X POST`
  // sends exactly that. Reading the body here, only when it is announced, keeps to HTTP.
  auto withBody = [core = core_.get()](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& content) {
    httplib::Request full = req;
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      content([&](const char* data, size_t length) {
        full.body.append(data, length);
        return true;
      });
    }
    dispatch(*core, full, res);
  };
  server_->Get(".*", handler);
  server_->Options(".*", handler);
  server_->Post(".*", withBody);
  server_->Put(".*", withBody);
  server_->Patch(".*", withBody);
  server_->Delete(".*", withBody);
  // httplib announces keep-alive on every reply and keeps the connection open even when the
  // handler said "Connection: close"; a body that ends with the connection needs it closed.
  server_->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.get_header_value("Connection") != "close") return;
    res.headers.erase("Connection");
    res.headers.erase("Keep-Alive");
    res.set_header("Connection", "close");
    closeAfterReply();
  });
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    envelope(res, 500, false, "模拟中转站内部错误：" + what);
  });
}

relaySim::~relaySim() {
  stop();
  if (thread_.joinable()) thread_.join();
}

int relaySim::bind(const std::string& host, int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else {
    port_ = server_->bind_to_port(host, port) ? port : -1;
  }
  if (port_ <= 0) return port_ = -1;
  std::string shown = host;
  if (host == "0.0.0.0" || host.empty()) shown = "127.0.0.1";
  if (host == "::") shown = "::1";
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  core_->origin = "http://" + shown + ":" + std::to_string(port_);
  return port_;
}

bool relaySim::serve() {
  {
    std::lock_guard lock(core_->mu);
    if (core_->stopping) return true;
  }
  return server_->listen_after_bind();
}

void relaySim::start() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, done] {
    serve();
    *done = true;
  });
  while (!server_->is_running() && !*done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void relaySim::stop() {
  {
    std::lock_guard lock(core_->mu);
    core_->stopping = true;
  }
  core_->stopCv.notify_all();
  server_->stop();
}

std::string relaySim::origin() const { return core_->origin; }

void relaySim::onShutdown(std::function<void()> fn) { core_->requestShutdown = std::move(fn); }

}  // namespace veltrania::relaysim
