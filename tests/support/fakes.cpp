/*
 * Scripted fakes for data protection and HTTP. fakeProtector seals by marking and reversibly
 * scrambling bytes. fakeHttp keys canned answers by "METHOD target" and records each request.
 * heldHttp records each request and parks those of held routes on a condition variable until the
 * test releases an answer; other routes go to its fakeHttp.
 */
#include "tests/support/fakes.h"

#include "relay/url.h"

namespace veltrania::testing {

namespace {
// XOR with one fixed byte; applying it twice gives the input back, so unprotect undoes protect.
std::string flip(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c ^ 0x5A);
  return out;
}

httpResult reply(int status, std::string body) {
  httpResult r;
  r.response.status = status;
  r.response.body = std::move(body);
  return r;
}

// Method plus the target parseUrl yields, or the whole URL when it cannot be parsed.
std::string routeOf(const httpRequest& r) {
  auto u = parseUrl(r.url);
  return r.method + " " + (u ? u->target : r.url);
}
}  // namespace

bytesResult fakeProtector::protect(std::string_view plain) {
  // This runs before the fail check, so a hook that blocks holds a failing save as well.
  if (onProtect) onProtect();
  if (fail) return {{}, error::make("保护失败")};
  return {"SEALED" + flip(plain), {}};
}

bytesResult fakeProtector::unprotect(std::string_view sealed) {
  ++unprotects;
  // Six is the marker's length, so only the scrambled part is flipped back.
  if (!sealed.starts_with("SEALED")) return {{}, error::make("无法解密")};
  return {flip(sealed.substr(6)), {}};
}

void fakeHttp::on(const std::string& route, httpResult answer) {
  std::lock_guard lock(mu_);
  answers_[route].push_back(std::move(answer));
}

void fakeHttp::on(const std::string& route, int status, std::string body) { on(route, reply(status, std::move(body))); }

void fakeHttp::reset() {
  std::lock_guard lock(mu_);
  answers_.clear();
  requests_.clear();
  offline = false;
}

void fakeHttp::set(const std::string& route, int status, std::string body) {
  {
    std::lock_guard lock(mu_);
    // Erasing the whole queue makes the new answer the only one, so it repeats for every later
    // request.
    answers_.erase(route);
  }
  on(route, status, std::move(body));
}

httpResult fakeHttp::send(const httpRequest& request) {
  std::lock_guard lock(mu_);
  requests_.push_back(request);
  // The request is recorded before the offline check, so count includes failed attempts.
  if (offline) return {{}, error::make("无法连接到服务器")};
  auto it = answers_.find(routeOf(request));
  if (it == answers_.end() || it->second.empty()) {
    httpResult missing = reply(404, "<html>404</html>");
    missing.response.url = request.url;
    return missing;
  }
  httpResult answer = it->second.front();
  // The last answer stays in the queue, which is why it repeats.
  if (it->second.size() > 1) it->second.pop_front();
  if (answer.response.url.empty()) answer.response.url = request.url;  // not redirected
  return answer;
}

std::vector<httpRequest> fakeHttp::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

int fakeHttp::count(const std::string& route) {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& r : requests_) n += routeOf(r) == route ? 1 : 0;
  return n;
}

void heldHttp::hold(const std::string& route) {
  std::lock_guard lock(mu_);
  // operator[] creates an empty gate, and from then on the route is held.
  held_[route];
}

bool heldHttp::awaitHeld(const std::string& route) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
    auto it = held_.find(route);
    return it != held_.end() && it->second.waiting > 0;
  });
}

void heldHttp::release(const std::string& route, httpResult answer) {
  {
    std::lock_guard lock(mu_);
    held_[route].answers.push_back(std::move(answer));
  }
  cv_.notify_all();
}

void heldHttp::release(const std::string& route, int status, std::string body) {
  release(route, reply(status, std::move(body)));
}

void heldHttp::reset() {
  {
    std::lock_guard lock(mu_);
    held_.clear();
    requests_.clear();
  }
  others.reset();
}

httpResult heldHttp::send(const httpRequest& request) {
  std::unique_lock lock(mu_);
  requests_.push_back(request);
  auto it = held_.find(routeOf(request));
  if (it == held_.end()) {
    // The lock is dropped before delegating, so a slow answer from others never blocks held routes
    // or release.
    lock.unlock();
    return others.send(request);
  }
  gate& g = it->second;
  ++g.waiting;
  // This wakes awaitHeld, which waits for waiting to rise above zero.
  cv_.notify_all();
  // The wait releases mu_ so release can push; with several requests waiting, each answer goes to
  // whichever wakes first.
  cv_.wait(lock, [&] { return !g.answers.empty(); });
  --g.waiting;
  httpResult answer = std::move(g.answers.front());
  g.answers.pop_front();
  if (answer.response.url.empty()) answer.response.url = request.url;
  return answer;
}

std::vector<httpRequest> heldHttp::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace veltrania::testing
