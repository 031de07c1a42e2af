// The download mirrors: the package's bytes, resumption, each way a mirror can misbehave as
// queued through /_sim/mirror, and how mirrors live beside the relay's faults and log.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/wait.h"
#include "tools/relaysim/mirror_bytes.h"
#include "tools/relaysim/relaysim_fixture.h"

namespace veltrania::relaysim::testing {
namespace {

using namespace std::chrono_literals;

// Every mirror label serves its file at this one path; the label picks which configured mirror
// answers.
std::string packagePath(const std::string& label) { return "/mirror/" + label + "/Codex-x64.msix"; }

// A reply as it came over a plain socket; a chunked body is unwrapped.
struct rawReply {
  // status stays -1 when no complete HTTP/1.1 head arrived.
  int status = -1;
  httplib::Headers headers;
  std::string body;
  bool ended = false;  // the server ended the connection

  // An absent header reads as "", which lets the case tables use "" to mean the header must not be
  // there.
  std::string header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool has(const char* name) const { return headers.find(name) != headers.end(); }
};

// Each chunk is a hexadecimal size line, CRLF, the data and CRLF. The loop stops at the zero-size
// last chunk or at a chunk whose data has not all arrived, so a cut stream yields only its whole
// chunks. For example, "5\r\nhello\r\n0\r\n\r\n" gives "hello".
std::string dechunk(std::string_view s) {
  std::string out;
  for (auto eol = s.find("\r\n"); eol != std::string_view::npos; eol = s.find("\r\n")) {
    std::size_t n = std::stoul(std::string(s.substr(0, eol)), nullptr, 16);
    s.remove_prefix(eol + 2);
    if (n == 0 || s.size() < n) break;
    out.append(s.substr(0, n));
    // The min keeps remove_prefix in range when a chunk's closing CRLF was cut off at the end of
    // the stream.
    s.remove_prefix(std::min(s.size(), n + 2));
  }
  return out;
}

// One request; with `keepAlive` it does not ask for the connection to be closed, so it ends only
// when the server ends it (or after `wait` without a byte).
rawReply exchange(int port, const std::string& method, const std::string& target, const std::string& range,
                  bool keepAlive = false, std::chrono::seconds wait = 5s,
                  std::atomic<std::size_t>* received = nullptr) {
  // Only Host is always sent, so the server sees nothing beyond what each case chooses to add.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!range.empty()) request += "Range: " + range + "\r\n";
  // Without Connection: close, a server that keeps connections alive would hold this one open
  // after a full reply. rawExchange then returns only when the server ends it or `wait` passes,
  // which is how the tests see whether the server chose to close.
  if (!keepAlive) request += "Connection: close\r\n";
  rawResult raw = rawExchange(port, request + "\r\n", wait, received);
  rawReply out;
  out.ended = raw.ended;
  auto headEnd = raw.bytes.find("\r\n\r\n");
  // Bytes that do not open like an HTTP/1.1 reply, or that lack a complete head, come back with
  // status -1 and only ended set.
  if (!raw.bytes.starts_with("HTTP/1.1 ") || headEnd == std::string::npos) return out;
  // "HTTP/1.1 " is 9 characters long, so the three characters after it are the status code.
  out.status = std::stoi(raw.bytes.substr(9, 3));
  std::string_view head(raw.bytes.data(), headEnd);
  // Each pass first drops the line before, which skips the status line on the first pass. The last
  // header has no CRLF inside head, so find returns npos, substr takes the rest, and the loop
  // ends.
  for (auto eol = head.find("\r\n"); eol != std::string_view::npos;) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    auto colon = line.find(": ");
    // httplib::Headers compares names without regard to case, so header() finds a header however
    // the server spelled its name.
    out.headers.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  out.body = raw.bytes.substr(headEnd + 4);
  // A chunked body is unwrapped so that it can be compared with the file's bytes directly.
  if (out.header("Transfer-Encoding") == "chunked") out.body = dechunk(out.body);
  return out;
}

// A block that matches at offset 0 must fail at every shifted offset, from one byte up to near the
// end of the default-size file. This is what lets matchesMirrorBytes catch a client that resumes
// at the wrong position.
TEST(RelaysimMirrorBytes, AreFixedAndGiveAwayAWrongOffset) {
  // Pinned: tests on every platform and the README's sample rely on these.
  const unsigned char start[] = {0xaf, 0xcd, 0x1d, 0x7b, 0x39, 0xa8, 0x20, 0xe2, 0xf4, 0x65, 0xb9, 0xa1};
  for (std::size_t i = 0; i < std::size(start); ++i) EXPECT_EQ(mirrorByte(i), start[i]) << i;
  EXPECT_EQ(mirrorDefaultSize, 55574528u);

  std::string block(4096, '\0');
  fillMirrorBytes(0, block.data(), block.size());
  EXPECT_TRUE(matchesMirrorBytes(0, block.data(), block.size()));
  for (std::uint64_t shift : {std::uint64_t{1}, std::uint64_t{8}, std::uint64_t{256}, std::uint64_t{4096},
                              std::uint64_t{1} << 20, mirrorDefaultSize - 4096})
    EXPECT_FALSE(matchesMirrorBytes(shift, block.data(), block.size())) << shift;

  // The fast fill agrees with the byte function at any alignment.
  std::string piece(13, '\0');
  // An odd offset and an odd length of 13 make both the start and the end of the fill fall off any
  // even boundary.
  fillMirrorBytes(1000003, piece.data(), piece.size());
  for (std::size_t j = 0; j < piece.size(); ++j)
    EXPECT_EQ(static_cast<unsigned char>(piece[j]), mirrorByte(1000003 + j));
}

using RelaysimMirror = simTest;

// The whole default-size package is streamed through a content receiver. Each piece is checked
// against the byte function at its running offset, so the file is never held in memory.
TEST_F(RelaysimMirror, ServesTheWholePackageByTheByteFunction) {
  auto c = client();
  std::uint64_t received = 0;
  bool matches = true;
  auto r = c.Get(packagePath("a"), [&](const char* data, size_t n) {
    // received is the file offset of this piece's first byte; matches stays false once any piece
    // fails.
    matches = matches && matchesMirrorBytes(received, data, n);
    received += n;
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Length"), "55574528");
  EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_EQ(received, 55574528u);
  EXPECT_TRUE(matches);

  // HEAD must report the same length as the GET with an empty body.
  auto head = c.Head(packagePath("a"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "55574528");
  EXPECT_EQ(head->body, "");
}

TEST_F(RelaysimMirror, ResumesFromAnyOffsetAndRefusesPastTheEnd) {
  constexpr std::uint64_t size = 1000003;
  // Only label b gets this size; other labels keep the default.
  control("POST", "mirror", {{"label", "b"}, {"size", size}});
  struct rangeCase {
    const char* range;
    int status;
    const char* contentRange;
    std::uint64_t from;
    std::uint64_t length;
  };
  const rangeCase cases[] = {
      {"", 200, "", 0, size},
      {"bytes=0-", 206, "bytes 0-1000002/1000003", 0, size},
      {"bytes=654321-", 206, "bytes 654321-1000002/1000003", 654321, size - 654321},
      {"bytes=1000002-", 206, "bytes 1000002-1000002/1000003", 1000002, 1},
      {"bytes=10-19", 206, "bytes 10-19/1000003", 10, 10},
      {"bytes=1000003-", 416, "bytes */1000003", 0, 0},
      {"bytes=99999999-", 416, "bytes */1000003", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    rawReply r = exchange(sim.port(), "GET", packagePath("b"), c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Range"), c.contentRange);
    if (c.status == 416) continue;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length));
    ASSERT_EQ(r.body.size(), c.length);
    // The body must match the byte function starting at the range's own offset, not at zero.
    EXPECT_TRUE(matchesMirrorBytes(c.from, r.body.data(), r.body.size()));
  }

  // Another label keeps the default size; a HEAD answers as the GET would, without the body.
  rawReply head = exchange(sim.port(), "HEAD", packagePath("a"), "bytes=100-");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Range"), "bytes 100-55574527/55574528");
  EXPECT_EQ(head.header("Content-Length"), "55574428");
  EXPECT_EQ(head.body, "");
  // Only the package is there, and only to read.
  EXPECT_EQ(call("GET", "/mirror/b/other.msix").status, 404);
  // A double slash leaves the label empty, so no mirror answers.
  EXPECT_EQ(call("GET", "/mirror//Codex-x64.msix").status, 404);
  EXPECT_EQ(call("POST", packagePath("b")).status, 405);

  json log = control("GET", "requests");
  // The log holds the seven table requests, the HEAD, and the three calls above (404, 404, 405),
  // with control calls left out. log[2] is therefore the bytes=654321- case, and
  // log[std::size(cases)] is the HEAD that follows the table.
  ASSERT_EQ(log.size(), std::size(cases) + 4);
  EXPECT_EQ(log[2]["path"], packagePath("b"));
  EXPECT_EQ(log[2]["headers"]["Range"], "bytes=654321-");
  EXPECT_EQ(log[std::size(cases)]["method"], "HEAD");
}

// Every row asks bytes=5000- of a 200000-byte file, where an honest reply is 206 with 195000 bytes
// from offset 5000. wrong-start moves the offset by `by`: +1000 gives 6000 and 194000 bytes.
// drop-after and stall-after announce all 195000 but send only `after` bytes. no-length and
// ignore-range ignore the range and send all 200000 from 0. status and redirect send text.
TEST_F(RelaysimMirror, EachBehaviourMisbehavesForTheRequestItIsQueuedFor) {
  constexpr std::uint64_t size = 200000;
  control("POST", "mirror", {{"label", "t"}, {"size", size}});
  struct behaviourCase {
    json behaviour;
    int status;
    // contentLength is compared both for whether the header is present and for its value.
    std::optional<std::uint64_t> contentLength;  // none: no Content-Length header
    std::string contentRange;
    std::uint64_t from = 0;   // the file offset of the body's first byte
    std::uint64_t bytes = 0;  // how many arrive
    // This pair names one header to check. Rows that give {} leave the name null, which skips the
    // check.
    std::pair<const char*, const char*> header{"Content-Type", "application/octet-stream"};
    // serverEnds is passed as keepAlive. Those rows send no Connection: close, so ended shows that
    // the server closed the connection on its own.
    bool serverEnds = false;  // the server ends the connection without being asked to
    // For slow, 195000 bytes at 400000 bytes per second take about 0.49 s, above the 400 ms bound.
    // For stall-after, the stall itself must last 200 ms.
    std::chrono::milliseconds atLeast = 0ms;
    std::optional<std::string> text;  // a text body in place of the file
  };
  // rest is the Content-Range of an honest reply to bytes=5000-: offsets 5000 through 199999 of
  // 200000.
  const std::string rest = "bytes 5000-199999/200000";
  // One row a case reads better than one line a field.
  // clang-format off
  const behaviourCase cases[] = {
      {{{"kind", "no-length"}}, 200, std::nullopt, "", 0, size, {"Connection", "close"}, true},
      {{{"kind", "no-length"}, {"framing", "chunked"}}, 200, std::nullopt, "", 0, size,
       {"Transfer-Encoding", "chunked"}},
      {{{"kind", "ignore-range"}}, 200, size, "", 0, size, {"Accept-Ranges", "none"}},
      {{{"kind", "wrong-start"}, {"by", 1000}}, 206, 194000, "bytes 6000-199999/200000", 6000, 194000},
      {{{"kind", "wrong-start"}, {"by", -2000}}, 206, 197000, "bytes 3000-199999/200000", 3000, 197000},
      {{{"kind", "drop-after"}, {"after", 7000}}, 206, 195000, rest, 5000, 7000, {"Accept-Ranges", "bytes"}, true},
      {{{"kind", "stall-after"}, {"after", 3000}, {"stall_ms", 200}}, 206, 195000, rest, 5000, 3000,
       {"Accept-Ranges", "bytes"}, true, 200ms},
      {{{"kind", "slow"}, {"bytes_per_second", 400000}}, 206, 195000, rest, 5000, 195000,
       {"Accept-Ranges", "bytes"}, false, 400ms},
      {{{"kind", "status"}}, 503, 27, "", 0, 0,
       {"Content-Type", "text/plain; charset=utf-8"}, false, 0ms, "simulated mirror reply 503\n"},
      {{{"kind", "status"}, {"status", 404}, {"body", "没有这个文件"}}, 404, 18, "", 0, 0,
       {}, false, 0ms, "没有这个文件"},
      {{{"kind", "redirect"}, {"location", "/mirror/u/Codex-x64.msix"}}, 302, 0, "", 0, 0,
       {"Location", "/mirror/u/Codex-x64.msix"}, false, 0ms, ""},
      {{{"kind", "redirect"}, {"location", "http://127.0.0.2:9/b/Codex-x64.msix"}, {"status", 307}}, 307, 0, "", 0, 0,
       {"Location", "http://127.0.0.2:9/b/Codex-x64.msix"}, false, 0ms, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour.dump());
    // times 1 queues the behaviour for the very next request on label t only.
    control("POST", "mirror", {{"label", "t"}, {"behaviour", c.behaviour}, {"times", 1}});
    auto before = std::chrono::steady_clock::now();
    // Shorter than the server's 5 s keep-alive, which would end a connection left open anyway.
    rawReply r = exchange(sim.port(), "GET", packagePath("t"), "bytes=5000-", c.serverEnds, 3s);
    EXPECT_GE(std::chrono::steady_clock::now() - before, c.atLeast);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.has("Content-Length"), c.contentLength.has_value());
    if (c.contentLength) {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(*c.contentLength));
    }
    EXPECT_EQ(r.header("Content-Range"), c.contentRange);
    if (c.header.first) {
      EXPECT_EQ(r.header(c.header.first), c.header.second);
    }
    EXPECT_TRUE(r.ended);
    if (c.text) {
      EXPECT_EQ(r.body, *c.text);
    } else {
      // The byte function checks offset and count together, so a body shifted by wrong-start or
      // cut by drop-after cannot pass against the honest offset.
      ASSERT_EQ(r.body.size(), c.bytes);
      EXPECT_TRUE(matchesMirrorBytes(c.from, r.body.data(), r.body.size()));
    }

    // Queued for one request: the next is served right.
    rawReply next = exchange(sim.port(), "GET", packagePath("t"), "bytes=5000-");
    // This reply proves the behaviour was used up: it must be the honest 206 with 195000 bytes.
    EXPECT_EQ(next.status, 206);
    EXPECT_EQ(next.header("Content-Range"), rest);
    EXPECT_EQ(next.body.size(), size - 5000);
  }
}

// Two 503 status replies are queued for two uses, then an untimed ignore-range. The five requests
// therefore see 503, 503 and then 200 from then on, since ignore-range has no times and is never
// used up. A different label is unaffected and still answers 206.
TEST_F(RelaysimMirror, BehavioursQueueInOrderUntilUsedUpOrCleared) {
  control("POST", "mirror", {{"label", "q"}, {"size", 100000}});
  control("POST", "mirror", {{"label", "q"}, {"behaviour", {{"kind", "status"}}}, {"times", 2}});
  // POST answers with the whole mirror list, defaults filled in. The status behaviour gets its
  // default status and body, and the untimed behaviour shows times as null.
  json list = control("POST", "mirror", {{"label", "q"}, {"behaviour", {{"kind", "ignore-range"}}}});
  // Listed with every default filled in.
  EXPECT_EQ(list, json::parse(R"([{"label":"q","size":100000,"build":0,"validator":"etag","behaviours":[
      {"kind":"status","status":503,"body":"simulated mirror reply 503\n","times":2},
      {"kind":"ignore-range","times":null}]}])"));
  EXPECT_EQ(control("GET", "mirror"), list);

  for (int expected : {503, 503, 200, 200, 200})
    EXPECT_EQ(exchange(sim.port(), "GET", packagePath("q"), "bytes=100-").status, expected);
  EXPECT_EQ(exchange(sim.port(), "HEAD", packagePath("other"), "bytes=100-").status, 206);

  // Clearing the mirrors returns label q to the default size, as the Content-Range shows.
  EXPECT_EQ(control("DELETE", "mirror"), json::array());
  rawReply cleared = exchange(sim.port(), "HEAD", packagePath("q"), "bytes=100-");
  EXPECT_EQ(cleared.header("Content-Range"), "bytes 100-55574527/55574528");
  control("POST", "mirror", {{"label", "q"}, {"size", 5}});
  // reset also empties the mirror list.
  control("POST", "reset");
  EXPECT_EQ(control("GET", "mirror"), json::array());

  // Refused whole: nothing of a refused call is kept.
  const json refused[] = {
      json::object(),
      {{"label", "a/b"}},
      {{"label", "a"}, {"size", -1}},
      {{"label", "a"}, {"size", "10"}},
      {{"label", "a"}, {"behavior", {{"kind", "slow"}}}},
      {{"label", "a"}, {"size", 5}, {"behaviour", {{"kind", "explode"}}}},
      {{"label", "a"}, {"behaviour", "slow"}},
      {{"label", "a"}, {"behaviour", {{"kind", "redirect"}}}},
      {{"label", "a"}, {"behaviour", {{"kind", "redirect"}, {"location", "/x"}, {"status", 200}}}},
      {{"label", "a"}, {"behaviour", {{"kind", "wrong-start"}, {"after", 5}}}},
      {{"label", "a"}, {"behaviour", {{"kind", "drop-after"}, {"after", -1}}}},
      {{"label", "a"}, {"behaviour", {{"kind", "stall-after"}, {"stall_ms", "long"}}}},
      {{"label", "a"}, {"behaviour", {{"kind", "slow"}, {"bytes_per_second", 0}}}},
      {{"label", "a"}, {"behaviour", {{"kind", "status"}, {"status", 700}}}},
      {{"label", "a"}, {"behaviour", {{"kind", "no-length"}, {"framing", "gzip"}}}},
      {{"label", "a"}, {"behaviour", {{"kind", "ignore-range"}}}, {"times", 0}},
      {{"label", "a"}, {"times", 2}},
      {{"label", "a"}, {"build", -1}},
      {{"label", "a"}, {"validator", "md5"}},
      {{"label", "a"}, {"behaviour", {{"kind", "short-range"}, {"bytes", 0}}}},
  };
  // The bodies cover a missing label, a label holding a slash, a negative or string size, a
  // misspelled behaviour key, and an unknown kind. They also cover a behaviour that is not an
  // object, a redirect without location or with a non-redirect status, and a key foreign to its
  // kind. The rest are negative or non-numeric values, a zero rate, a status beyond HTTP's range,
  // an unknown framing, times 0 or times without a behaviour, a negative build, an unknown
  // validator, and a short range of zero bytes.
  for (const auto& body : refused) {
    reply r = call("POST", "/_sim/mirror", body.dump());
    EXPECT_EQ(r.status, 400) << body.dump() << ": " << r.text;
    EXPECT_TRUE(r.body.contains("error")) << r.text;
  }
  // Only GET, POST and DELETE are served on this route; PUT gets 405.
  EXPECT_EQ(call("PUT", "/_sim/mirror", "{}").status, 405);
  // The list is still empty, so no refused body left a label behind, not even the one whose size
  // was valid beside an unknown kind.
  EXPECT_EQ(control("GET", "mirror"), json::array());
}

TEST_F(RelaysimMirror, ACopyIsKnownByItsValidatorAndAnotherBuildByItsBytes) {
  control("POST", "mirror", {{"label", "v"}, {"size", 100000}});
  rawReply whole = exchange(sim.port(), "GET", packagePath("v"), "");
  // The ETag is the build and the size joined by a dash, in quotes: build 0 and size 100000 give
  // "0-100000".
  EXPECT_EQ(whole.header("ETag"), "\"0-100000\"");
  // ask asks for bytes=100-, with an If-Range when one is given, and returns just the status. 206
  // means the range was honoured; 200 means the validator did not match and the whole file was
  // sent.
  auto ask = [&](const std::string& ifRange) {
    std::string request = "GET " + packagePath("v") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=100-\r\n";
    if (!ifRange.empty()) request += "If-Range: " + ifRange + "\r\n";
    rawResult raw = rawExchange(sim.port(), request + "Connection: close\r\n\r\n", 5s, nullptr);
    return std::stoi(raw.bytes.substr(9, 3));
  };
  EXPECT_EQ(ask("\"0-100000\""), 206);
  // Another build, or another size: the range no longer goes with the old copy.
  control("POST", "mirror", {{"label", "v"}, {"build", 7}});
  EXPECT_EQ(ask("\"0-100000\""), 200);
  EXPECT_EQ(ask("\"7-100000\""), 206);
  rawReply built = exchange(sim.port(), "GET", packagePath("v"), "bytes=100-");
  EXPECT_TRUE(matchesMirrorBytes(100, built.body.data(), built.body.size(), 7));
  // The first 64 bytes of build 7 fail the default build's pattern, so a client mixing parts of
  // two builds is caught.
  EXPECT_FALSE(matchesMirrorBytes(100, built.body.data(), 64));

  // With the last-modified validator the ETag disappears, and only the exact Last-Modified value
  // keeps the range; any other date gets 200.
  control("POST", "mirror", {{"label", "v"}, {"validator", "last-modified"}});
  rawReply dated = exchange(sim.port(), "HEAD", packagePath("v"), "");
  EXPECT_EQ(dated.header("Last-Modified"), "Sun, 08 Nov 2026 00:00:00 GMT");
  EXPECT_FALSE(dated.has("ETag"));
  EXPECT_EQ(ask("Sun, 08 Nov 2026 00:00:00 GMT"), 206);
  EXPECT_EQ(ask("Sun, 01 Nov 2026 00:00:00 GMT"), 200);
  // With validator none, no validator header is sent, so any If-Range gets the whole file, while a
  // plain range is still honoured.
  control("POST", "mirror", {{"label", "v"}, {"validator", "none"}});
  EXPECT_FALSE(exchange(sim.port(), "HEAD", packagePath("v"), "").has("Last-Modified"));
  EXPECT_EQ(ask("\"7-100000\""), 200);  // nothing can match
  EXPECT_EQ(ask(""), 206);

  // A short range: less than was asked for, labelled so.
  control("POST", "mirror", {{"label", "v"}, {"behaviour", {{"kind", "short-range"}, {"bytes", 1000}}}, {"times", 2}});
  rawReply shortRange = exchange(sim.port(), "GET", packagePath("v"), "bytes=100-");
  EXPECT_EQ(shortRange.status, 206);
  EXPECT_EQ(shortRange.header("Content-Range"), "bytes 100-1099/100000");
  EXPECT_EQ(shortRange.header("Content-Length"), "1000");
  EXPECT_TRUE(matchesMirrorBytes(100, shortRange.body.data(), shortRange.body.size(), 7));
  // A request without Range still gets the whole file with 200 while this behaviour is queued.
  EXPECT_EQ(exchange(sim.port(), "GET", packagePath("v"), "").status, 200);  // without a range: whole
}

// The stalled request is kept alive with a 10 s read wait, so it can end only when the server ends
// it.
TEST_F(RelaysimMirror, AStallHoldsOnlyItsOwnReplyAndEndsWithTheServer) {
  control("POST", "mirror",
          {{"label", "s"},
           {"size", 100000},
           {"behaviour", {{"kind", "stall-after"}, {"after", 2000}, {"stall_ms", 25000}}},
           {"times", 1}});
  std::atomic<bool> done = false;
  std::atomic<std::size_t> received = 0;
  rawReply stalled;
  std::thread waiting([&] {
    stalled = exchange(sim.port(), "GET", packagePath("s"), "", true, 10s, &received);
    done = true;
  });
  // The head and the first 2000 bytes have arrived: the stall has begun (a server that stops
  // sooner sends no body at all).
  ASSERT_TRUE(veltrania::testing::waitFor([&] { return received == 2000; }));
  // One log entry: the stalled request itself, before any other request is sent.
  ASSERT_TRUE(veltrania::testing::waitFor([&] { return control("GET", "requests").size() == 1; }));

  // Others go on meanwhile, on the same label too.
  rawReply other = exchange(sim.port(), "GET", packagePath("s"), "bytes=99000-");
  EXPECT_EQ(other.status, 206);
  EXPECT_EQ(other.body.size(), 1000u);
  EXPECT_EQ(app("GET", "/api/app/me").status, 200);
  EXPECT_FALSE(done);

  // Stopping ends the stall instead of waiting it out (or the reader's 10 s without a byte).
  auto before = std::chrono::steady_clock::now();
  // Stopping must end the 25-second stall; the 5-second bound is far below both the stall and the
  // reader's 10 s.
  sim.stop();
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_TRUE(stalled.ended);
  // The stalled reply's head is a full 200 with Content-Length 100000, yet only the 2000 bytes
  // before the stall arrived.
  EXPECT_EQ(stalled.status, 200);
  EXPECT_EQ(stalled.header("Content-Length"), "100000");
  ASSERT_EQ(stalled.body.size(), 2000u);
  EXPECT_TRUE(matchesMirrorBytes(0, stalled.body.data(), stalled.body.size()));
}

TEST_F(RelaysimMirror, MeetsOnlyFaultsThatNameItsPathAndTheyArriveWhole) {
  control("POST", "mirror", {{"label", "f"}, {"size", 1000}});
  // This fault names another path, so it never touches the mirror and is never triggered, since
  // /api/app/me is not requested.
  control("POST", "faults", {{"path", "/api/app/me"}, {"kind", "drop"}});
  control("POST", "faults",
          {{"path", packagePath("f")},
           {"kind", "raw"},
           {"status", 503},
           {"body", "busy, try the other mirror"},
           {"times", 1}});

  // A resumed request meets the fault's reply as it was asked for, not cut to the range.
  rawReply faulted = exchange(sim.port(), "GET", packagePath("f"), "bytes=10-");
  EXPECT_EQ(faulted.status, 503);
  EXPECT_EQ(faulted.body, "busy, try the other mirror");
  EXPECT_FALSE(faulted.has("Content-Range"));

  // Through the simulator as a proxy, as a client with a proxy set reaches a mirror.
  rawReply served = exchange(sim.port(), "GET", "http://mirror.test" + packagePath("f"), "bytes=10-");
  EXPECT_EQ(served.status, 206);
  EXPECT_EQ(served.header("Content-Range"), "bytes 10-999/1000");
  EXPECT_TRUE(matchesMirrorBytes(10, served.body.data(), served.body.size()));

  // Both the faulted and the proxied requests are logged, each with its path alone and the Range
  // as sent.
  json log = control("GET", "requests");
  ASSERT_EQ(log.size(), 2u);
  for (const auto& entry : log) {
    EXPECT_EQ(entry["path"], packagePath("f"));
    EXPECT_EQ(entry["headers"]["Range"], "bytes=10-");
  }
  EXPECT_EQ(log[1]["proxied"], true);
}

}  // namespace
}  // namespace veltrania::relaysim::testing
