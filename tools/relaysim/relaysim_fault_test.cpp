// What tests lean on the simulator for beyond the relay itself: injected faults (replies in place
// of the real one, dropped connections, delays), the request log, and the program run as a
// process of its own.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/sandbox.h"
#include "tests/support/wait.h"
#include "tools/relaysim/relaysim_fixture.h"

// environ is passed to posix_spawn below, so each child process starts with the test's own
// environment.
extern char** environ;

namespace veltrania::relaysim::testing {
namespace {

using namespace std::chrono_literals;

// --- Faults ----------------------------------------------------------------------------------

using RelaysimFaults = simTest;

// Each case installs a fault on /api/app/me that is used up after one request. The reply's status,
// Content-Type and body must come from the fault, and the next request must get the relay's own
// success reply. The cases without a "status" key (no-data and the second raw) expect 200, so that
// is the status a fault gets when none is given.
TEST_F(RelaysimFaults, EachKindRepliesInPlaceOfTheRelay) {
  struct kindCase {
    json fault;
    int status;
    const char* contentType;
    std::string text;  // the whole reply body, or a part of it for html
  };
  // Only the html case is checked by substring, because only its title is pinned; every other body
  // must match byte for byte.
  const kindCase cases[] = {
      {{{"kind", "envelope"}, {"status", 500}, {"message", "服务器繁忙"}},
       500,
       "application/json",
       R"({"success":false,"message":"服务器繁忙"})"},
      {{{"kind", "html"}, {"status", 502}}, 502, "text/html; charset=utf-8", "<title>502 Bad Gateway</title>"},
      {{{"kind", "no-data"}}, 200, "application/json", R"({"success":true,"message":""})"},
      {{{"kind", "raw"}, {"status", 503}, {"body", "upstream busy"}, {"content_type", "text/plain"}},
       503,
       "text/plain",
       "upstream busy"},
      {{{"kind", "raw"}, {"body", R"({"success":false})"}, {"content_type", "application/json"}},
       200,
       "application/json",
       R"({"success":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    // The case is copied because cases is const; path and times are added here so every kind
    // targets the same route and is consumed by exactly one request.
    json fault = c.fault;
    fault["path"] = "/api/app/me";
    fault["times"] = 1;
    control("POST", "faults", fault);
    reply r = app("GET", "/api/app/me");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.contentType, c.contentType);
    if (c.fault["kind"] == "html") {
      EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
    } else {
      EXPECT_EQ(r.text, c.text);
    }
    // This second request must reach the real handler, which shows that times 1 used the fault up
    // before the next case installs its own.
    EXPECT_EQ(app("GET", "/api/app/me").body["success"], true);  // one time only
  }
}

// Three faults are queued. The first matches only POST and has no times. Of the two for
// /api/app/keys, the first serves two requests and then the second takes over. The second has no
// times and still answers the fourth request, so a fault without times keeps matching until the
// faults are cleared.
TEST_F(RelaysimFaults, MatchByMethodAndPathAndLastAsLongAsAsked) {
  // The method is given in lower case yet matches the POST below, while the GET above it is not
  // faulted.
  control("POST", "faults", {{"method", "post"}, {"path", "/api/app/me"}, {"kind", "envelope"}});
  control("POST", "faults", {{"path", "/api/app/keys"}, {"kind", "envelope"}, {"message", "第一"}, {"times", 2}});
  control("POST", "faults", {{"path", "/api/app/keys"}, {"kind", "envelope"}, {"message", "第二"}});

  EXPECT_EQ(app("GET", "/api/app/me").status, 200);                     // the method differs
  // No message was given, so the envelope carries the simulator's default one.
  EXPECT_EQ(app("POST", "/api/app/me").body["message"], "模拟的故障");  // the default message
  // The query string plays no part; the first fault serves its two times, then the next.
  EXPECT_EQ(app("GET", "/api/app/keys?page=1").body["message"], "第一");
  EXPECT_EQ(app("GET", "/api/app/keys").body["message"], "第一");
  EXPECT_EQ(app("GET", "/api/app/keys").body["message"], "第二");
  EXPECT_EQ(app("GET", "/api/app/keys").body["message"], "第二");

  // DELETE answers with the now empty list, and the next request shows that the untimed second
  // fault is gone.
  EXPECT_EQ(control("DELETE", "faults"), json::array());
  EXPECT_EQ(app("GET", "/api/app/keys").body["success"], true);

  // call is used rather than control because control expects 200, and an unknown kind must be
  // refused with 400.
  reply bad = call("POST", "/_sim/faults", json{{"path", "/x"}, {"kind", "explode"}}.dump());
  EXPECT_EQ(bad.status, 400) << bad.text;
}

// Two drop faults are queued so that both the plain socket and the httplib client below meet one.
TEST_F(RelaysimFaults, DropEndsTheConnectionWithoutAByteOfReply) {
  control("POST", "faults", {{"path", "/api/app/me"}, {"kind", "drop"}, {"times", 2}});
  // The request has no Connection: close, so ended being true means the server itself cut the
  // connection rather than rawExchange giving up after its wait.
  const std::string request = "GET /api/app/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-App-Token: demo-app-token\r\n\r\n";
  rawResult raw = rawExchange(sim.port(), request);
  EXPECT_TRUE(raw.ended);
  EXPECT_EQ(raw.bytes, "");

  auto c = client();
  auto r = c.Get("/api/app/me", {{"X-App-Token", demoToken}});
  // httplib reports a connection closed before any reply as an empty result with Error::Read.
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error(), httplib::Error::Read);

  // The server lives on, and the same exchange now gets its reply.
  rawResult served = rawExchange(sim.port(), request.substr(0, request.size() - 2) + "Connection: close\r\n\r\n");
  EXPECT_TRUE(served.bytes.starts_with("HTTP/1.1 200")) << served.bytes;
}

// The raw socket shows the Location header exactly as written on the wire. It also shows that the
// headers object of a raw fault is copied into the reply alongside its status.
TEST_F(RelaysimFaults, RawRepliesCarryTheirHeaders) {
  control("POST", "faults", {{"path", "/api/app/me"}, {"kind", "raw"}, {"status", 302},
                             {"headers", {{"Location", "/api/app/keys"}}}, {"times", 1}});
  rawResult raw = rawExchange(sim.port(), "GET /api/app/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(raw.bytes.starts_with("HTTP/1.1 302")) << raw.bytes;
  EXPECT_NE(raw.bytes.find("Location: /api/app/keys\r\n"), std::string::npos) << raw.bytes;
}

// A request line holding a full URL is how a client addresses an HTTP proxy. The simulator answers
// it itself: the log holds only the path, marks the entry proxied, and keeps the Host header as
// sent.
TEST_F(RelaysimFaults, PlaysTheProxyForRequestsInAbsoluteForm) {
  rawResult raw = rawExchange(sim.port(), "GET http://relay.test:8443/api/app/me HTTP/1.1\r\nHost: relay.test:8443\r\n"
                                          "X-App-Token: " + std::string(demoToken) + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(raw.bytes.starts_with("HTTP/1.1 200")) << raw.bytes;
  json log = control("GET", "requests");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/app/me");
  EXPECT_EQ(log[0]["proxied"], true);
  EXPECT_EQ(log[0]["headers"]["Host"], "relay.test:8443");
}

// proxied has no closing blank line, so each case can add header lines before the final CRLF is
// appended.
TEST_F(RelaysimFaults, ProxyWantsCredentialsOnlyWhenToldTo) {
  const std::string proxied = "GET http://relay.test/api/app/me HTTP/1.1\r\nHost: relay.test\r\nX-App-Token: " +
                              std::string(demoToken) + "\r\nConnection: close\r\n";
  // Setting proxy_auth answers with the configured value.
  EXPECT_EQ(control("POST", "config", {{"proxy_auth", "user:p@ss"}})["proxy_auth"], "user:p@ss");
  struct {
    const char* name;
    std::string extra;  // further header lines
    const char* status;
  } cases[] = {
      {"no credentials", "", "HTTP/1.1 407"},
      {"wrong password", "Proxy-Authorization: Basic dXNlcjp3cm9uZw==\r\n", "HTTP/1.1 407"},  // user:wrong
      {"right ones", "Proxy-Authorization: Basic dXNlcjpwQHNz\r\n", "HTTP/1.1 200"},          // user:p@ss
  };
  for (const auto& c : cases) {
    rawResult raw = rawExchange(sim.port(), proxied + c.extra + "\r\n");
    EXPECT_TRUE(raw.bytes.starts_with(c.status)) << c.name << ": " << raw.bytes;
    // Only refusals must carry the challenge that tells a client which scheme and realm to answer.
    if (std::string(c.status).ends_with("407")) {
      EXPECT_NE(raw.bytes.find("Proxy-Authenticate: Basic realm=\"relaysim\"\r\n"), std::string::npos) << c.name;
    }
  }
  // Three entries, one per case, including both 407 refusals.
  EXPECT_EQ(control("GET", "requests").size(), 3u);  // refused requests are logged too
  // Requests that come straight are no business of the proxy's.
  EXPECT_EQ(app("GET", "/api/app/me").status, 200);

  // A proxy_auth value without a colon cannot be split into user and password, so it is refused.
  EXPECT_EQ(call("POST", "/_sim/config", R"({"proxy_auth":"no colon"})").status, 400);
  // reset clears the proxy credentials, so the same request without them is served again.
  control("POST", "reset");
  EXPECT_TRUE(rawExchange(sim.port(), proxied + "\r\n").bytes.starts_with("HTTP/1.1 200"));
}

// With drip_head false and with drip_head true, the bytes that finally arrive must be identical.
// ended must be true although the request never asked for the connection to close. The
// Content-Length of 17 is the size of the JSON body.
TEST_F(RelaysimFaults, DripTricklesTheReplyThenCutsTheConnection) {
  for (bool head : {false, true}) {
    control("POST", "faults", {{"path", "/api/app/me"}, {"kind", "drip"}, {"drip_ms", 2}, {"drip_head", head},
                               {"status", 401}, {"body", R"({"success":false})"}, {"times", 1}});
    rawResult raw = rawExchange(sim.port(), "GET /api/app/me HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(raw.ended) << head;
    EXPECT_EQ(raw.bytes,
              "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 17\r\n"
              "Connection: close\r\n\r\n{\"success\":false}")
        << head;
  }

  // A reply that would take minutes ends when the server stops.
  control("POST", "faults", {{"path", "/api/app/me"}, {"kind", "drip"}, {"drip_ms", 60000}, {"times", 1}});
  // rawExchange keeps this count of bytes after the reply's head up to date, so the test can see
  // that no body byte has arrived when the server stops.
  std::atomic<std::size_t> bodyBytes = 0;
  rawResult raw;
  std::thread client(
      [&] { raw = rawExchange(sim.port(), "GET /api/app/me HTTP/1.1\r\nHost: x\r\n\r\n", 60s, &bodyBytes); });
  // Three log entries means the two drip requests above plus this one, so the slow reply has
  // started before the stop.
  ASSERT_TRUE(veltrania::testing::waitFor([&] { return control("GET", "requests").size() == 3; }));
  // stop must cut the dripping reply short; otherwise client.join would wait out the 60000 ms drip
  // interval.
  sim.stop();
  client.join();
  EXPECT_TRUE(raw.ended);
  // Without drip_head the head is sent at once, and with drip_ms at 60000 no body byte is due
  // before the stop.
  EXPECT_TRUE(raw.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << raw.bytes;  // the head at once
  EXPECT_EQ(bodyBytes, 0u);
}

TEST_F(RelaysimFaults, DelayHoldsOneReplyWhileOthersGoOnAndEndsWithTheServer) {
  // A delay combined with a kind: the envelope's 500 arrives only after at least 150 ms.
  control("POST", "faults", {{"path", "/api/app/me"}, {"delay_ms", 150}, {"kind", "envelope"}, {"times", 1}});
  auto before = std::chrono::steady_clock::now();
  reply late = app("GET", "/api/app/me");
  EXPECT_GE(std::chrono::steady_clock::now() - before, 150ms);
  EXPECT_EQ(late.status, 500);  // a delay combines with a kind

  // A long delay alone: the normal reply, held back.
  control("POST", "faults", {{"path", "/api/app/me"}, {"delay_ms", 25000}});
  std::atomic<bool> done = false;
  reply held;
  std::thread waiting([&] {
    held = app("GET", "/api/app/me");
    done = true;
  });
  // Two log entries, the delayed request above and this one, show that the held request has
  // arrived and is waiting.
  ASSERT_TRUE(veltrania::testing::waitFor([&] { return control("GET", "requests").size() == 2; }));
  // Another request is served while the first is held, so the delay blocks only its own reply.
  EXPECT_EQ(app("GET", "/api/app/groups").body["success"], true);
  EXPECT_FALSE(done);

  // Stopping wakes it instead of waiting the 25 seconds out.
  before = std::chrono::steady_clock::now();
  // Stopping must wake the delayed reply; the 5-second bound is far below the 25-second delay.
  sim.stop();
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // The held request still gets the relay's normal reply for the demo user rather than an error.
  EXPECT_EQ(held.body["data"]["username"], "demo");
}

// --- The request log -------------------------------------------------------------------------

using RelaysimRequestLog = simTest;

// The log must hold three entries: the two relay requests and the request met by the drop fault.
// The control calls in between are left out.
TEST_F(RelaysimRequestLog, KeepsRequestsAsReceivedOldestFirst) {
  // The headers cover a name in odd case, an empty value, a non-ASCII value and a percent-encoded
  // value. Each must be logged exactly as sent, with no decoding or case folding.
  call("GET", "/api/app/keys?page=2&size=10", "",
       {{"Content-Type", "application/json"},
        {"User-Agent", "Veltrania-Helper/1.0"},
        {"X-App-Token", demoToken},
        {"x-Odd-Case", "是"},
        {"X-Empty", ""},
        {"X-Encoded", "a%20b"}});
  // No Content-Type is given, so call sends the body as application/json, which the log confirms
  // below.
  call("POST", "/api/app/device/start", R"({"device":"Windows · 测试机"})", {{"User-Agent", "Veltrania-Helper/1.0"}});
  control("GET", "state");  // the control API is not logged
  control("POST", "faults", {{"path", "/v1/models"}, {"kind", "drop"}});
  // The drop fault means this request gets no reply; it must still be logged as the third entry.
  call("GET", "/v1/models", "", {{"Authorization", "Bearer sk-x"}});  // faulted requests are

  json log = control("GET", "requests");
  ASSERT_EQ(log.size(), 3u) << log.dump();
  EXPECT_EQ(log[0]["method"], "GET");
  // The path and the query are stored apart, and the query has no leading question mark.
  EXPECT_EQ(log[0]["path"], "/api/app/keys");
  EXPECT_EQ(log[0]["query"], "page=2&size=10");
  EXPECT_EQ(log[0]["body"], "");
  json h = log[0]["headers"];
  EXPECT_EQ(h["Content-Type"], "application/json");
  EXPECT_EQ(h["User-Agent"], "Veltrania-Helper/1.0");
  EXPECT_EQ(h["X-App-Token"], demoToken);
  EXPECT_EQ(h["x-Odd-Case"], "是");  // names as sent
  EXPECT_EQ(h["X-Empty"], "");       // an empty header is still a header
  EXPECT_EQ(h["X-Encoded"], "a%20b");
  // Only headers the client sent are logged; httplib adds REMOTE_ADDR to a request's headers, and
  // that must not appear.
  EXPECT_FALSE(h.contains("REMOTE_ADDR"));

  EXPECT_EQ(log[1]["body"], R"({"device":"Windows · 测试机"})");
  // This request did not send the token header, so each entry holds only its own request's
  // headers.
  EXPECT_FALSE(log[1]["headers"].contains("X-App-Token"));
  EXPECT_EQ(log[1]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(log[2]["headers"]["Authorization"], "Bearer sk-x");

  control("DELETE", "requests");
  EXPECT_EQ(control("GET", "requests"), json::array());
}

// The request has no Content-Length, so the server must take the body as empty rather than wait
// for one. The 2-second limit keeps the test short if it does wait.
TEST_F(RelaysimRequestLog, APostThatAnnouncesNoLengthHasNoBody) {
  // As `curl -X POST` sends it: no Content-Length, the connection left open.
  rawResult r = rawExchange(sim.port(),
                            "POST /api/app/logout HTTP/1.1\r\nHost: 127.0.0.1\r\nX-App-Token: alice-app-token\r\n"
                            "Connection: close\r\n\r\n",
                            2s);
  EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 200")) << r.bytes;
  EXPECT_EQ(control("GET", "requests")[0]["body"], "");
  // After the logout the alice token is refused, so the request without a body was still handled
  // as a logout.
  EXPECT_EQ(app("GET", "/api/app/me", "", "alice-app-token").status, 401);
}

// --- The program ------------------------------------------------------------------------------

// relaysim started as a process, its stdout on a pipe.
struct relaysimProcess {
  // pid stays -1 when spawning fails, and the destructor and exitCode check pid > 0 before
  // signalling or waiting.
  pid_t pid = -1;
  // out is the read end of the pipe carrying the child's stdout.
  int out = -1;

  explicit relaysimProcess(std::vector<std::string> args) {
    std::string exe = (veltrania::testing::testBinDir() / "relaysim").string();
    // posix_spawn passes argv unchanged, so argv[0] must be the program path itself.
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the posix_spawn call; posix_spawn
    // takes non-const char pointers.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes stdout and the read end is closed, so the child
    // holds only what it writes to.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its own write end so that read sees end of file once the child exits.
    // Without this, firstLine would block forever on a child that ends without printing.
    close(fds[1]);
    out = fds[0];
  }
  ~relaysimProcess() {
    // Only a child that is still running is killed and then reaped. A child already reaped through
    // exitCode is not waited for again.
    if (pid > 0 && !exitCode()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }

  // The first line of its output, without the line break; empty when it ended first.
  std::string firstLine() const {
    // Bytes are read one at a time so that nothing after the first line is taken from the pipe.
    // read returns 0 at end of file and -1 on error; either ends the loop with whatever was
    // gathered.
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Its exit code once it has ended (-1 for a signal), or none while it runs.
  std::optional<int> exitCode() {
    // The code is cached because a successful waitpid reaps the child, and a second call could not
    // learn the status again.
    if (code_) return code_;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, which leaves code_ empty. A child
    // ended by a signal is recorded as -1.
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code_;
  }
  std::optional<int> waitExit() {
    // Polls for up to 20 seconds. A child still running yields an empty optional, which compares
    // unequal to every expected code.
    veltrania::testing::waitFor([&] { return exitCode().has_value(); }, 20s);
    return exitCode();
  }

 private:
  // code_ stays empty until a successful waitpid, and is never reset afterwards.
  std::optional<int> code_;
};

// The file is read in binary, so the comparison sees exactly the bytes written, including any
// trailing newline.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each way of stopping gets a fresh sandbox and process, and each must end with exit code 0.
TEST(RelaysimProcess, AnnouncesItsOriginAndEndsCleanlyWhenAsked) {
  const std::pair<const char*, std::function<void(relaysimProcess&, httplib::Client&)>> stops[] = {
      {"POST /_sim/shutdown", [](relaysimProcess&, httplib::Client& c) { EXPECT_TRUE(c.Post("/_sim/shutdown")); }},
      {"SIGTERM", [](relaysimProcess& p, httplib::Client&) { kill(p.pid, SIGTERM); }},
      {"SIGINT", [](relaysimProcess& p, httplib::Client&) { kill(p.pid, SIGINT); }},
  };
  for (const auto& [name, stop] : stops) {
    SCOPED_TRACE(name);
    veltrania::testing::sandbox box;
    // The port file name holds a space and non-ASCII characters, so path handling is exercised
    // along with the port announcement.
    fs::path portFile = box.root / pathOf("源 地址.txt");
    // Port 0 lets the system pick a free port; the actual origin is learned from the first stdout
    // line and from the port file.
    relaysimProcess p({"--port", "0", "--port-file", pathText(portFile)});
    ASSERT_GT(p.pid, 0);
    std::string line = p.firstLine();
    ASSERT_TRUE(line.starts_with("listening http://127.0.0.1:")) << line;
    std::string origin = line.substr(std::string("listening ").size());
    // The port file holds the origin alone, with no line break after it.
    EXPECT_EQ(readText(portFile), origin);

    httplib::Client c(origin);
    auto me = c.Get("/api/app/me", {{"X-App-Token", demoToken}});
    ASSERT_TRUE(me);
    EXPECT_EQ(json::parse(me->body)["data"]["username"], "demo");
    stop(p, c);
    EXPECT_EQ(p.waitExit(), 0);
  }
}

TEST(RelaysimProcess, StartsFromAStateFileAndRefusesWhatItCannotDo) {
  veltrania::testing::sandbox box;
  fs::path stateFile = box.root / pathOf("状态.json");
  // The state file has a single user, zhang, with one key.
  std::ofstream(stateFile) << R"({"users":[{"username":"zhang","keys":[{"id":5,"secret":"sk-zhang-0005"}]}]})";

  {
    relaysimProcess p({"--port", "0", "--state", pathText(stateFile)});
    std::string origin = p.firstLine().substr(std::string("listening ").size());
    httplib::Client c(origin);
    // reset restores the state the process was started with, so the user read back must be the
    // file's and not the demo's.
    c.Post("/_sim/reset");  // back to the file's state, not the demo's
    auto state = c.Get("/_sim/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(json::parse(state->body)["users"][0]["username"], "zhang");
    c.Post("/_sim/shutdown");
    EXPECT_EQ(p.waitExit(), 0);
  }

  // busy keeps a loopback port bound while the last case asks the program for that same port.
  relaySim busy;
  int taken = busy.bind("127.0.0.1", 0);
  std::ofstream(box.root / "broken.json") << R"({"users":[{"username":""}]})";
  // Exit code 2 is expected for command lines that cannot be used: a port that is not a number,
  // one out of range, an unknown option, or a missing value. Exit code 1 is expected when starting
  // fails: a missing state file, a rejected one, or a port already in use.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"--port", "abc"}, 2},
      {{"--port", "70000"}, 2},
      {{"--colour", "red"}, 2},
      {{"--port"}, 2},
      {{"--port", "0", "--state", pathText(box.root / "missing.json")}, 1},
      {{"--port", "0", "--state", pathText(box.root / "broken.json")}, 1},
      {{"--port", std::to_string(taken)}, 1},
  };
  for (const auto& [args, code] : cases) {
    // The trace shows the first one or two arguments, which is enough to tell the cases apart.
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    relaysimProcess p(args);
    EXPECT_EQ(p.waitExit(), code);
  }
}

}  // namespace
}  // namespace veltrania::relaysim::testing
