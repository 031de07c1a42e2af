// A relay simulator on a free loopback port for each test, and short ways to call it: through
// httplib, or over a plain socket to see every byte the server sends.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/relaysim/relay_sim.h"

namespace veltrania::relaysim::testing {

using json = nlohmann::json;

// What a call returned; `status` is -1 when no reply came at all.
struct reply {
  int status = -1;
  std::string contentType;
  std::string text;
  json body;  // the reply parsed as JSON, or discarded when it is not JSON
};

constexpr const char* demoToken = "demo-app-token";

struct rawResult {
  std::string bytes;
  bool ended = false;  // the server ended the connection (rather than the wait running out)
};

// One request over a plain socket: every byte that comes back until the connection ends or
// `wait` passes without a byte. `received`, when given, follows the count of bytes after the
// reply's head as they arrive.
inline rawResult rawExchange(int port, const std::string& request,
                             std::chrono::seconds wait = std::chrono::seconds(5),
                             std::atomic<std::size_t>* received = nullptr) {
  rawResult out;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  timeval limit{static_cast<time_t>(wait.count()), 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) {
      out.bytes.append(buf, static_cast<std::size_t>(n));
      if (auto head = out.bytes.find("\r\n\r\n"); received && head != std::string::npos)
        *received = out.bytes.size() - head - 4;
    }
    out.ended = n == 0 || errno == ECONNRESET;
  }
  close(s);
  return out;
}

class simTest : public ::testing::Test {
 protected:
  relaySim sim;

  void SetUp() override {
    ASSERT_GT(sim.bind("127.0.0.1", 0), 0);
    sim.start();
  }

 public:  // also for the tables of cases, which take the fixture
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", sim.port());
    c.set_read_timeout(10);
    return c;
  }

  // Any method; a body is sent as application/json unless `headers` says otherwise. A GET sends
  // exactly the headers given (and httplib's own).
  reply call(const std::string& method, const std::string& path, const std::string& body = "",
             httplib::Headers headers = {}) const {
    auto c = client();
    std::string type = "application/json";
    if (auto it = headers.find("Content-Type"); it != headers.end() && method != "GET") {
      type = it->second;
      headers.erase(it);
    }
    httplib::Result r = method == "GET"      ? c.Get(path, headers)
                        : method == "POST"   ? c.Post(path, headers, body, type)
                        : method == "PUT"    ? c.Put(path, headers, body, type)
                        : method == "DELETE" ? c.Delete(path, headers, body, type)
                                             : c.Patch(path, headers, body, type);
    reply out;
    if (!r) return out;
    out.status = r->status;
    out.contentType = r->get_header_value("Content-Type");
    out.text = r->body;
    out.body = json::parse(r->body, nullptr, false);
    return out;
  }

  reply app(const std::string& method, const std::string& path, const std::string& body = "",
            const std::string& token = demoToken) const {
    httplib::Headers h;
    if (!token.empty()) h.emplace("X-App-Token", token);
    return call(method, path, body, h);
  }

  // A control call that must succeed; its JSON reply.
  json control(const std::string& method, const std::string& path, const json& body = nullptr) const {
    reply r = call(method, "/_sim/" + path, body.is_null() ? "" : body.dump());
    EXPECT_EQ(r.status, 200) << method << " /_sim/" << path << ": " << r.text;
    return r.body;
  }

  // Starts a device flow (add mode with a token) and returns its start reply's data.
  json startFlow(const std::string& token = "") const {
    reply r = app("POST", "/api/app/device/start", R"({"device":"Windows · 测试机"})", token);
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body.value("success", false), true) << r.text;
    return r.body.value("data", json::object());
  }

  reply poll(const std::string& deviceCode, const std::string& token = "") const {
    return app("POST", "/api/app/device/poll", json{{"device_code", deviceCode}}.dump(), token);
  }

  // A fresh sign-in approved for `ids`; the new app token.
  std::string signIn(const json& ids) const {
    json flow = startFlow();
    control("POST", "flows/approve", {{"device_code", flow["device_code"]}, {"token_ids", ids}});
    return poll(flow["device_code"]).body["data"]["app_token"];
  }

  std::string secretOf(std::int64_t id) const {
    json state = control("GET", "state");
    for (const auto& u : state["users"])
      for (const auto& k : u["keys"])
        if (k["id"] == id) return k["secret"];
    ADD_FAILURE() << "no key " << id;
    return "";
  }

  std::vector<std::int64_t> keyIds(const std::string& token) const {
    std::vector<std::int64_t> ids;
    json keys = app("GET", "/api/app/keys", "", token).body["data"];
    for (const auto& k : keys) ids.push_back(k["id"]);
    return ids;
  }
};

}  // namespace veltrania::relaysim::testing
