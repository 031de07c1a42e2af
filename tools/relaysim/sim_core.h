// The simulator's inside, shared by its request handlers: the state behind one lock, the device
// flows, the injected faults and the request log, plus the reply helpers every handler uses.
// Only the files of relaysim include it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/relaysim/mirror_bytes.h"
#include "tools/relaysim/sim_state.h"

namespace veltrania::relaysim {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using simClock = std::chrono::steady_clock;

enum class flowStatus { pending, approved, denied, expired };
const char* flowStatusName(flowStatus s);

// One device sign-in. A flow started with a valid app token is in add mode: it belongs to that
// token's user from the start, and its approved keys join that token's keys. A sign-in flow gets
// its user at approval, together with a new app token.
struct deviceFlow {
  std::string deviceCode;
  std::string userCode;
  std::string device;
  bool add = false;
  std::string user;
  std::string startToken;  // add mode: the app token that started the flow
  std::int64_t lifetime = 0;
  simClock::time_point deadline;
  flowStatus status = flowStatus::pending;
  std::string appToken;  // once approved
  std::vector<std::int64_t> tokenIds;
};

// A reply to put in place of the real one on the next matching request(s).
struct simFault {
  std::string method;  // "" matches every method
  std::string path;    // exact, without the query string
  std::string kind;    // "delay", "envelope", "html", "drop", "no-data", "raw" or "drip"
  int status = 0;
  std::string body;
  std::string contentType;
  std::string message;
  int delayMs = 0;
  int dripMs = 0;         // "drip": the pause before each further byte
  bool dripHead = false;  // "drip": the reply's head comes byte by byte too, not only its body
  int times = -1;         // -1: until cleared
  std::vector<std::pair<std::string, std::string>> headers;  // "raw": extra reply headers
};

// A misbehaviour queued for a download mirror: its JSON as POST /_sim/mirror took it, with the
// defaults filled in (mirror.cpp reads it when it replies), and how many requests it still serves.
struct mirrorBehaviour {
  ojson params;
  int times = -1;  // -1: until cleared
};

// A mirror label the control API has set up; other labels serve the default size, correctly.
struct mirrorLabel {
  std::uint64_t size = mirrorDefaultSize;
  std::uint64_t build = 0;             // which build of the package, see mirror_bytes.h
  std::string validator = "etag";      // what identifies the copy: "etag", "last-modified" or "none"
  std::vector<mirrorBehaviour> queue;  // the first serves the label's next request
};

struct simCore {
  std::mutex mu;  // guards everything below except `origin` and `requestShutdown`
  simState initial;
  simState state;
  std::vector<deviceFlow> flows;  // oldest first
  std::vector<simFault> faults;
  std::vector<ojson> requests;  // the request log, oldest first
  std::map<std::string, mirrorLabel> mirrors;
  std::int64_t expiresIn = 600;
  std::string proxyAuth;  // "user:password" a proxied request must bring; empty: none needed
  std::mt19937_64 rng{std::random_device{}()};
  bool stopping = false;
  std::condition_variable stopCv;  // wakes delayed replies when the server stops

  // Set before the server accepts its first connection and not changed afterwards.
  std::string origin;
  std::function<void()> requestShutdown;
};

// Reply helpers. Every /api/app/ reply goes through `envelope`.
void sendJson(httplib::Response& res, int status, const ojson& body);
void envelope(httplib::Response& res, int status, bool success, const std::string& message,
              const ojson& data = nullptr);
void sendHtml(httplib::Response& res, int status, const std::string& page);
// A JSON object from the request body, or none when the body is not one.
std::optional<json> bodyObject(const httplib::Request& req);
std::string randomText(simCore& core, std::string_view alphabet, std::size_t length);
// The flow's status as it stands now: a pending flow past its deadline has expired.
flowStatus currentStatus(deviceFlow& f);
deviceFlow* findFlow(simCore& core, std::string_view deviceCode, std::string_view userCode);
// Approves a pending flow for `user` with the given keys, issuing the sign-in's app token.
void approveFlow(simCore& core, deviceFlow& f, simUser& user, std::vector<std::int64_t> ids);
// A fresh key for `user`, in the default group, appended to the user's keys.
simKey& createKey(simCore& core, simUser& user, std::string name);
ojson flowJson(deviceFlow& f);

// The families of endpoints. Each runs with `core.mu` unlocked and takes it itself.
void handleApp(simCore& core, const httplib::Request& req, httplib::Response& res);
void handleControl(simCore& core, const httplib::Request& req, httplib::Response& res);
// /v1/models, /v1/responses and the stand-in for a provider of the user's own under
// /elsewhere/v1/. False when the path is none of them.
bool handleOpenAi(simCore& core, const httplib::Request& req, httplib::Response& res);
// The web pages: the device approval page and its forms, the console pages. False when the path
// is not one of them.
bool handlePage(simCore& core, const httplib::Request& req, httplib::Response& res);
// The download mirrors under /mirror/. handleMirrorControl serves /_sim/mirror with `core.mu`
// held, as the rest of the control API.
bool isMirrorPath(std::string_view path);
void handleMirror(simCore& core, const httplib::Request& req, httplib::Response& res);
void handleMirrorControl(simCore& core, const httplib::Request& req, httplib::Response& res);
// Takes a reply body out of httplib's range handling, which would cut it to the asked range.
void keepWhole(httplib::Response& res);

}  // namespace veltrania::relaysim
