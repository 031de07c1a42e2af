/*
 * Tests codexInstall's download and install task against a scripted httpStreamer that pops one
 * reply per request, serves deterministic package bytes from a given offset, and advances a fake
 * clock on every read. The fixture builds codexInstall with this mirror, the clock, two mirror
 * URLs, and callbacks that record install, forget and find events in order and capture started
 * tasks so that tests can run them synchronously. Results are judged by the returned error, the
 * requests' Range and If-Range headers, installCopy(), and which of dest, the .part file and its
 * validator file remain.
 */
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "core/state.h"
#include "installer/download.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sandbox.h"
#include "tools/relaysim/mirror_bytes.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using relaysim::fillMirrorBytes;
using relaysim::matchesMirrorBytes;

// 1 << 20 is 1048576, so a 10 MiB partial file resumes with Range bytes=10485760-.
constexpr std::int64_t MiB = 1 << 20;

// One scripted mirror reply: its head, and a body carrying the package's bytes from `from` on.
struct reply {
  // Defaults to 200; tests set 206, 416 or an error status directly.
  int status = 200;
  std::vector<httpHeader> headers;
  // Package offset of the body's first byte, so fillMirrorBytes writes the bytes that truly belong
  // at that position.
  std::int64_t from = 0;
  // How many body bytes are sent; this may be fewer than the headers promise, which simulates a
  // cut-short body.
  std::int64_t bytes = 0;
  error failAfter;  // a read error once the bytes are out
  error openErr;    // no response at all
};

// A plain 200 reply whose Content-Length equals the whole package and whose body starts at byte 0.
reply whole(std::int64_t size) { return {200, {{"Content-Length", std::to_string(size)}}, 0, size}; }
// A 206 reply for the bytes from offset to the end. For example, rest(10 MiB, size) gives
// Content-Range "bytes 10485760-(size-1)/size" and Content-Length size - 10485760.
reply rest(std::int64_t offset, std::int64_t size) {
  return {206,
          {{"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size)},
           {"Content-Length", std::to_string(size - offset)}},
          offset,
          size - offset};
}

// Each open records the request before anything else, so tests can check Range and If-Range even
// on refused replies. The replies are used in order.
class fakeMirror final : public httpStreamer {
 public:
  std::deque<reply> replies;
  std::vector<httpRequest> requests;
  testing::fakeClock* clock = nullptr;
  // Fake time that passes on each read, which lets the speed test control how long each read
  // takes.
  duration perRead = 0s;
  std::vector<double> speedsSeen;  // the published speed before each read

  httpStream open(const httpRequest& req) override {
    requests.push_back(req);
    // When the script runs out, further requests fail to connect instead of reusing an old reply.
    if (replies.empty()) return {{}, nullptr, error::make("无法连接到服务器")};
    reply r = replies.front();
    replies.pop_front();
    if (r.openErr) return {{}, nullptr, r.openErr};
    httpResponse head;
    head.status = r.status;
    head.headers = r.headers;
    // The body keeps a pointer to the mirror so that its reads can log speeds and advance the
    // shared clock.
    return {head, std::make_unique<body>(this, r), {}};
  }

 private:
  // Streams r_.bytes package bytes starting at r_.from. Once they are exhausted, each read returns
  // 0 bytes together with failAfter: an empty error means a clean end, and a set one means a
  // connection that broke after the data.
  class body final : public httpBody {
   public:
    body(fakeMirror* m, reply r) : m_(m), r_(std::move(r)) {}
    bodyRead read(char* buf, std::size_t n) override {
      // Recorded before the clock moves, so each entry shows the speed published after the
      // previous read.
      m_->speedsSeen.push_back(installCopy().Speed);
      if (m_->clock) m_->clock->advance(m_->perRead);
      std::int64_t left = r_.bytes - sent_;
      if (left == 0) return {0, r_.failAfter};
      // The chunk size is the caller's buffer size n, capped by what is left; the speed test
      // depends on this to get 256 KiB reads.
      std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(n)));
      fillMirrorBytes(static_cast<std::uint64_t>(r_.from + sent_), buf, take);
      sent_ += static_cast<std::int64_t>(take);
      return {take, {}};
    }

   private:
    fakeMirror* m_;
    reply r_;
    std::int64_t sent_ = 0;
  };
};

// The sandbox supplies a private LocalAppData. The partial download lives beside dest under the
// same name plus ".part".
class Download : public ::testing::Test {
 public:
  testing::sandbox box;
  testing::fakeClock clock;
  fakeMirror mirror;
  fs::path dir = box.localAppData / "Veltrania";
  fs::path dest = dir / "Codex-x64.msix";
  fs::path part = dir / "Codex-x64.msix.part";
  std::vector<std::string> events;
  installOutcome installAnswer;
  detection found{codexPackage{"F", "App", "N", "D", "E"}, {}};
  std::vector<std::function<void()>> tasks;
  // The download and install go through these callbacks: the directory provider, the install step,
  // forget, find, and a spawner that queues tasks instead of starting threads.
  codexInstall installer{{&mirror, &clock, {"https://a.example/Codex-x64.msix", "https://b.example/Codex-x64.msix"},
                          [this] {
                            createPrivateDirs(dir);
                            return dir;
                          },
                          [this](const fs::path& p) {
                            events.push_back("install " + pathText(p.filename()));
                            return installAnswer;
                          },
                          [this] { events.push_back("forget"); },
                          [this] {
                            events.push_back("find");
                            return found;
                          },
                          [this](std::function<void()> t) { tasks.push_back(std::move(t)); }, [] {}}};

  // Install state is shared between tests, so it is cleared before and after each one. The speed
  // test relies on starting from a known value.
  void SetUp() override {
    createPrivateDirs(dir);
    mirror.clock = &clock;
    setInstall([](installState& s) { s = installState(); });
  }
  void TearDown() override { setInstall([](installState& s) { s = installState(); }); }

  // Writes the package's first `size` bytes into the partial file, as an interrupted download
  // would have left them.
  void writePart(std::int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    fillMirrorBytes(0, bytes.data(), bytes.size());
    writePrivateFile(part, bytes);
  }
  // Compares both the length and every byte against the mirror's pattern from offset 0, so bytes
  // that were appended or placed at the wrong offset fail the check.
  static bool holdsThePackage(const fs::path& p, std::int64_t size) {
    auto bytes = readFile(p);
    return bytes && static_cast<std::int64_t>(bytes->size()) == size && matchesMirrorBytes(0, bytes->data(), bytes->size());
  }
  // An empty result means the request had no Range header, so it asked for the file from its first
  // byte.
  std::string rangeAsked(std::size_t i) {
    for (const auto& h : mirror.requests.at(i).headers) {
      if (h.name == "Range") return h.value;
    }
    return "";
  }
};

TEST_F(Download, WholeFileFromTheStart) {
  mirror.replies = {whole(smallestPackage)};  // exactly the smallest plausible size
  // download returns an error value whose text is empty on success. The later tests use its bool
  // conversion the same way.
  ASSERT_FALSE(installer.download("https://a.example/Codex-x64.msix", dest).text().size());
  EXPECT_TRUE(holdsThePackage(dest, smallestPackage));
  // After success no partial file is left behind.
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(rangeAsked(0), "");
  EXPECT_EQ(installCopy().Downloaded, smallestPackage);
  EXPECT_EQ(installCopy().Total, smallestPackage);
}

// The partial file holds 10 MiB, so the request resumes there and the mirror supplies only size
// minus 10 MiB more.
TEST_F(Download, ResumesFromThePartialFile) {
  const std::int64_t size = smallestPackage + 3 * MiB;
  writePart(10 * MiB);
  mirror.replies = {rest(10 * MiB, size)};
  ASSERT_FALSE(installer.download("u", dest));
  EXPECT_EQ(rangeAsked(0), "bytes=10485760-");
  EXPECT_TRUE(holdsThePackage(dest, size));
  EXPECT_EQ(installCopy().Total, size);
}

// The mirror answers the ranged request with a 200 and the whole body. The 10 MiB already on disk
// must be discarded; if it were appended to, holdsThePackage would fail.
TEST_F(Download, AMirrorThatIgnoresTheRangeStartsOver) {
  const std::int64_t size = smallestPackage + MiB;
  writePart(10 * MiB);
  mirror.replies = {whole(size)};
  ASSERT_FALSE(installer.download("u", dest));
  EXPECT_TRUE(holdsThePackage(dest, size));
}

// Every case fails without producing dest. partAfter shows what is kept: a head that is rejected
// leaves the partial file as it was, while body bytes already received stay on disk for a later
// resume.
TEST_F(Download, RefusedAndBrokenReplies) {
  const std::int64_t size = smallestPackage + MiB;
  reply noLength = whole(size);
  noLength.headers.clear();
  reply cut = whole(size);
  // The head promises the full size, but the body ends cleanly after 20 MiB.
  cut.bytes = 20 * MiB;
  reply broken = whole(size);
  broken.bytes = 5 * MiB;
  broken.failAfter = error::make("连接被中断");
  reply wrongStart = rest(4 * MiB, size);
  // The range was asked from 4 MiB (4194304), but the reply claims to start at 5242880, which is 5
  // MiB.
  wrongStart.headers[0].value = "bytes 5242880-" + std::to_string(size - 1) + "/" + std::to_string(size);
  struct {
    const char* name;
    std::int64_t partBefore;
    reply r;
    std::string error;
    std::int64_t partAfter;
  } cases[] = {
      {"no length", 0, noLength, "镜像返回的文件不完整", 0},
      {"no length, resuming", 4 * MiB, [&] { reply r = rest(4 * MiB, size); r.headers.pop_back(); return r; }(),
       "镜像返回的文件不完整", 4 * MiB},
      {"too small", 0, whole(smallestPackage - 1), "镜像返回的文件不完整", 0},
      {"error status", 4 * MiB, {503, {}}, "HTTP 503", 4 * MiB},
      {"body ends early", 0, cut, "下载中断", 20 * MiB},
      {"body breaks", 0, broken, "连接被中断", 5 * MiB},
      {"206 from the wrong place", 4 * MiB, wrongStart, "镜像返回的数据位置不对", 4 * MiB},
      {"206 shorter than it says", 4 * MiB,
       [&] {
         reply r = rest(4 * MiB, size);
         // A Content-Length one byte shorter than the range it claims to cover.
         r.headers[1].value = std::to_string(size - 4 * MiB - 1);
         return r;
       }(),
       "镜像返回的文件不完整", 4 * MiB},
      {"206 of a file too small", 4 * MiB, rest(4 * MiB, smallestPackage - 1), "镜像返回的文件不完整", 4 * MiB},
      {"206 of a file of unknown size", 4 * MiB,
       [&] {
         reply r = rest(4 * MiB, size);
         // A total of "*" leaves the package size unknown, so the reply is refused.
         r.headers[0].value = "bytes 4194304-" + std::to_string(size - 1) + "/*";
         return r;
       }(),
       "镜像返回的文件不完整", 4 * MiB},
      {"206 ending before it begins", 4 * MiB,
       [&] {
         reply r = rest(4 * MiB, size);
         // The range's last byte, 4194303, comes before its first, 4194304.
         r.headers[0].value = "bytes 4194304-4194303/" + std::to_string(size);
         return r;
       }(),
       "镜像返回的数据位置不对", 4 * MiB},
      {"no response", 4 * MiB, {0, {}, 0, 0, {}, error::make("请求超时")}, "请求超时", 4 * MiB},
  };
  for (const auto& c : cases) {
    // Cleared before each case so that partBefore alone decides where the download starts.
    removeFile(part);
    if (c.partBefore) writePart(c.partBefore);
    mirror.replies = {c.r};
    EXPECT_EQ(installer.download("u", dest).text(), c.error) << c.name;
    std::error_code ec;
    // The error_code overload keeps file_size from throwing.
    EXPECT_EQ(fs::exists(part) ? static_cast<std::int64_t>(fs::file_size(part, ec)) : 0, c.partAfter) << c.name;
    EXPECT_FALSE(fs::exists(dest)) << c.name;
  }
}

// The partial file already holds all size bytes, so the resume asks from byte size. A 416 whose
// total equals that size confirms the file is complete without any body.
TEST_F(Download, AWholePartialFileIsFinishedByTheEmptyRange) {
  const std::int64_t size = smallestPackage + MiB;
  writePart(size);
  mirror.replies = {{416, {{"Content-Range", "bytes */" + std::to_string(size)}}}};
  ASSERT_FALSE(installer.download("u", dest));
  EXPECT_TRUE(holdsThePackage(dest, size));
  EXPECT_EQ(rangeAsked(0), "bytes=" + std::to_string(size) + "-");
}

TEST_F(Download, AShortRangeIsFollowedByAskingForTheRest) {
  const std::int64_t size = smallestPackage + 3 * MiB;
  writePart(10 * MiB);
  // HTTP lets a mirror send less than was asked for; the total still comes from Content-Range.
  const std::int64_t stop = size - MiB;  // enough to pass for a whole package by its length
  reply first = rest(10 * MiB, size);
  first.headers = {{"Content-Range", "bytes 10485760-" + std::to_string(stop - 1) + "/" + std::to_string(size)},
                   {"Content-Length", std::to_string(stop - 10 * MiB)}};
  // The body matches the shortened range, so the first reply ends cleanly at stop and the download
  // must then ask for the rest.
  first.bytes = stop - 10 * MiB;
  mirror.replies = {first, rest(stop, size)};
  ASSERT_FALSE(installer.download("u", dest));
  ASSERT_EQ(mirror.requests.size(), 2u);
  EXPECT_EQ(rangeAsked(1), "bytes=" + std::to_string(stop) + "-");
  EXPECT_TRUE(holdsThePackage(dest, size));
  EXPECT_EQ(installCopy().Total, size);
}

// A 416 whose total differs from the partial file, or that gives no total, drops the partial file
// and asks again from byte 0 within the same call. This happens only once per attempt: in the last
// case the second 416 becomes the error.
TEST_F(Download, A416ForAnotherSizeStartsOverOnceAnAttempt) {
  const std::int64_t size = smallestPackage + MiB;
  auto nothingAfter = [](std::int64_t total) {
    return reply{416, {{"Content-Range", "bytes */" + std::to_string(total)}}};
  };
  struct {
    const char* name;
    std::int64_t partBefore;
    std::deque<reply> replies;
    std::string error;
    std::size_t requests;
  } cases[] = {
      // The mirror moved to a smaller build: the partial file can never be resumed there. (That
      // the fresh download then completes is shown against the simulator under Wine.)
      {"smaller file", 20 * MiB, {nothingAfter(10 * MiB), {503, {}}}, "HTTP 503", 2},
      {"no size given", 4 * MiB, {{416, {}}, {503, {}}}, "HTTP 503", 2},
      // The partial file is exactly as large as the mirror's file, but too small to be Codex.
      {"whole but too small", 10 * MiB, {nothingAfter(10 * MiB), whole(10 * MiB)}, "镜像返回的文件不完整", 2},
      {"once an attempt", 4 * MiB, {nothingAfter(size), {416, {}}}, "HTTP 416", 2},
  };
  for (const auto& c : cases) {
    removeFile(dest);
    writePart(c.partBefore);
    mirror.requests.clear();
    mirror.replies = c.replies;
    EXPECT_EQ(installer.download("u", dest).text(), c.error) << c.name;
    ASSERT_EQ(mirror.requests.size(), c.requests) << c.name;
    // The first request always resumes from the partial file's size, for example bytes=20971520-
    // for 20 MiB.
    EXPECT_EQ(rangeAsked(0), "bytes=" + std::to_string(c.partBefore) + "-") << c.name;
    EXPECT_EQ(rangeAsked(1), "") << c.name;  // from the first byte
    // In every case the partial file was discarded by the restart.
    EXPECT_FALSE(fs::exists(part)) << c.name;
  }
}

// Each case runs three calls. The first gets a 200 that stops after 8 MiB, the second a resume
// that stops after 3 more MiB, and the third a 503. Requests 1 and 2 must carry If-Range taken
// from the first reply's validators.
TEST_F(Download, AResumeSendsTheFirstRepliesValidator) {
  const std::int64_t size = smallestPackage + MiB;
  auto dropped = [&](std::vector<httpHeader> validators) {
    reply r = whole(size);
    r.headers.insert(r.headers.end(), validators.begin(), validators.end());
    r.bytes = 8 * MiB;
    return r;
  };
  const std::string date = "Tue, 15 Nov 2026 08:12:31 GMT";
  struct {
    const char* name;
    std::vector<httpHeader> validators;
    std::string ifRange;  // sent with the resume; empty: none
  } cases[] = {
      {"strong tag", {{"ETag", "\"v1-55574528\""}, {"Last-Modified", date}}, "\"v1-55574528\""},
      {"weak tag", {{"ETag", "W/\"v1\""}, {"Last-Modified", date}}, date},  // a weak tag may not stand in If-Range
      {"date only", {{"Last-Modified", date}}, date},
      {"none", {}, ""},
      {"not plain text", {{"ETag", "\"v1\"\r\nX-Other: 1"}}, ""},
  };
  for (const auto& c : cases) {
    removeFile(dest);
    removeFile(part);
    mirror.requests.clear();
    // The resume's reply carries another tag: the first reply's is the one that counts.
    reply resumed = rest(8 * MiB, size);
    resumed.headers.push_back({"ETag", "\"other\""});
    resumed.bytes = 3 * MiB;
    mirror.replies = {dropped(c.validators), resumed, {503, {}}};
    EXPECT_EQ(installer.download("u", dest).text(), "下载中断") << c.name;
    EXPECT_EQ(installer.download("u", dest).text(), "下载中断") << c.name;
    EXPECT_EQ(installer.download("u", dest).text(), "HTTP 503") << c.name;
    ASSERT_EQ(mirror.requests.size(), 3u) << c.name;
    // When the first reply had no usable validator, the resume reply's own "other" tag is stored
    // instead and only shows up on the third request.
    for (std::size_t i : {1u, 2u}) {
      std::string sent;
      for (const auto& h : mirror.requests[i].headers) {
        if (h.name == "If-Range") sent = h.value;
      }
      // A strong ETag is preferred, a weak one falls back to Last-Modified, and a tag containing
      // CR LF is never sent.
      EXPECT_EQ(sent, c.ifRange.empty() && i == 2 ? "\"other\"" : c.ifRange) << c.name << " " << i;
    }
  }
  // Once the package is whole, the validator goes with the partial file.
  removeFile(part);
  mirror.replies = {whole(size)};
  ASSERT_FALSE(installer.download("u", dest));
  // The validator file lives beside the partial file under the name ".part.validator".
  EXPECT_FALSE(fs::exists(dir / "Codex-x64.msix.part.validator"));
}

// The partial file has a stored "v1" validator, but the mirror answers with a 200 carrying "v2".
// The body must replace the 8 MiB already on disk instead of being appended after it.
TEST_F(Download, AChangedFileAnswersTheResumeWithAllOfIt) {
  const std::int64_t size = smallestPackage + MiB;
  writePart(8 * MiB);
  writePrivateFile(dir / "Codex-x64.msix.part.validator", "\"v1\"");
  reply changed = whole(size);
  changed.headers.push_back({"ETag", "\"v2\""});
  mirror.replies = {changed};
  ASSERT_FALSE(installer.download("u", dest));
  EXPECT_TRUE(holdsThePackage(dest, size));  // truncated and written from the first byte
}

// An existing dest counts as finished whatever its contents or size, so no request is made.
TEST_F(Download, AnEarlierPackageIsUsedWithoutARequest) {
  writePrivateFile(dest, "the whole package");
  EXPECT_FALSE(installer.download("u", dest));
  EXPECT_TRUE(mirror.requests.empty());
}

TEST_F(Download, SpeedIsMeasuredOverWindowsOfMoreThanASecond) {
  // The speed is not reset when a download starts: the first reads still see 123.
  setInstall([](installState& s) { s.Speed = 123; });  // from an earlier attempt
  mirror.perRead = 300ms;
  mirror.replies = {whole(smallestPackage)};
  ASSERT_FALSE(installer.download("u", dest));
  // Reads 1 to 4 pass 1.2 s; the fourth closes the first window with 4 × 256 KiB in 1.2 s.
  ASSERT_GE(mirror.speedsSeen.size(), 6u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(mirror.speedsSeen[i], 123) << i;
  // 4 × 262144 bytes over 1.2 s is about 873813 bytes per second, first seen before the fifth
  // read.
  EXPECT_DOUBLE_EQ(mirror.speedsSeen[4], 4 * 262144 / 1.2);
}

// Mirror a gets three 503s, so the task moves on to mirror b. There, the first reply breaks after
// 30 MiB, so the next request resumes from 30 × 1048576 = 31457280.
TEST_F(Download, TheTaskTriesEachMirrorThreeTimesThenInstalls) {
  const std::int64_t size = smallestPackage + 2 * MiB;
  reply dropped = whole(size);
  dropped.bytes = 30 * MiB;
  dropped.failAfter = error::make("连接被中断");
  mirror.replies = {{503, {}}, {503, {}}, {503, {}}, dropped, rest(30 * MiB, size)};
  installer.start();
  installer.start();  // a second click while the first is running starts nothing
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0]();

  ASSERT_EQ(mirror.requests.size(), 5u);
  EXPECT_EQ(mirror.requests[2].url, "https://a.example/Codex-x64.msix");
  EXPECT_EQ(mirror.requests[3].url, "https://b.example/Codex-x64.msix");
  EXPECT_EQ(rangeAsked(4), "bytes=31457280-");  // the dropped attempt's bytes are not fetched again
  // After installing, the task forgets the cached detection and then detects again to confirm the
  // package is present.
  EXPECT_EQ(events, (std::vector<std::string>{"install Codex-x64.msix", "forget", "find"}));
  installState s = installCopy();
  EXPECT_EQ(s.Phase, installPhase::done);
  // Mirror reads 2 after the second URL succeeded.
  EXPECT_EQ(s.Mirror, 2);
  EXPECT_EQ(s.Downloaded, size);
  EXPECT_EQ(s.Total, size);
  EXPECT_FALSE(fs::exists(dest));  // installed and confirmed: the package goes
}

// dest already exists, so the task goes straight to an install callback that throws.
TEST_F(Download, AnExceptionInTheTaskIsAFailedInstallNotTheEndOfTheProgram) {
  writePrivateFile(dest, "the whole package");
  // The throwing installer replaces the fixture's one; its task is still captured in tasks.
  installer = codexInstall({&mirror, &clock, {"u"}, [this] { return dir; },
                            [](const fs::path&) -> installOutcome { throw std::runtime_error("boom"); }, [] {},
                            [] { return detection{}; }, [this](std::function<void()> t) { tasks.push_back(std::move(t)); },
                            [] {}});
  installer.start();
  tasks.back()();
  EXPECT_EQ(installCopy().Phase, installPhase::error);
  EXPECT_EQ(installCopy().Error, "安装失败：程序内部出错，请重试");
  installer.start();  // the phase left "installing": a retry starts
  EXPECT_EQ(tasks.size(), 2u);
}

// Each case ends in the error phase with the given message. packageStays says whether dest
// survives: it is deleted after every download failure and when the install outcome marks the file
// itself as broken, and kept for a retry otherwise.
TEST_F(Download, TaskOutcomes) {
  struct {
    const char* name;
    std::deque<reply> replies;
    installOutcome install;
    detection found;
    std::string error;
    bool packageStays;
  } cases[] = {
      {"every attempt fails", {{503, {}}, {502, {}}, {503, {}}, {404, {}}, {404, {}}, {500, {}}}, {}, {},
       "下载失败：HTTP 500", false},
      {"install fails", {whole(smallestPackage)}, {error::make("安装失败：Codex 正在运行，请先关闭 Codex 后重试")}, {},
       "安装失败：Codex 正在运行，请先关闭 Codex 后重试", true},
      {"the file itself is broken", {whole(smallestPackage)},
       {error::make("安装失败：Deployment failed with HRESULT: 0x80073CF0"), true}, {},
       "安装失败：Deployment failed with HRESULT: 0x80073CF0", false},
      {"installed but not found", {whole(smallestPackage)}, {}, {std::nullopt, {}},
       "安装完成但没有检测到 Codex，请重试", true},
      {"installed but detection fails", {whole(smallestPackage)}, {}, {std::nullopt, error::make("x")},
       "安装完成但没有检测到 Codex，请重试", true},
  };
  // Both files are removed before each case, so every case downloads afresh from its own replies.
  for (const auto& c : cases) {
    removeFile(dest);
    removeFile(part);
    mirror.replies = c.replies;
    mirror.requests.clear();
    installAnswer = c.install;
    found = c.found;
    installer.start();
    tasks.back()();
    installState s = installCopy();
    EXPECT_EQ(s.Phase, installPhase::error) << c.name;
    EXPECT_EQ(s.Error, c.error) << c.name;
    EXPECT_EQ(fs::exists(dest), c.packageStays) << c.name;
  }
  // A retry after a failed install uses the package that stayed, without downloading.
  mirror.requests.clear();
  // A successful detection now lets the retry finish in the done phase.
  found = {codexPackage{"F", "App", "N", "D", "E"}, {}};
  installAnswer = {};
  installer.start();
  tasks.back()();
  EXPECT_EQ(installCopy().Phase, installPhase::done);
  // The package kept by the last case is installed again without any request to a mirror.
  EXPECT_TRUE(mirror.requests.empty());
}

}  // namespace
}  // namespace veltrania
