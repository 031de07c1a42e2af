// Downloads through WinHTTP from the simulator's mirrors, and the whole install task with the
// PowerShell stand-in playing the package cmdlets.
#include <gtest/gtest.h>

#include "core/datadir.h"
#include "core/state.h"
#include "installer/download.h"
#include "tests/support/sandbox.h"
#include "tests/support/sim.h"
#include "tests/support/wait.h"
#include "tools/relaysim/mirror_bytes.h"

namespace veltrania {
namespace {

using json = nlohmann::json;
// Length every mirror serves unless told otherwise, and the default whole size that
// holdsThePackage checks against.
constexpr std::int64_t size = relaysim::mirrorDefaultSize;

// Each test gets a sandbox, a running relay simulator and an installer whose mirror list is a then
// b; work the installer schedules runs on threads collected in tasks, which TearDown joins.
class MirrorDownload : public ::testing::Test {
 public:
  testing::sandbox box;
  testing::relaySim sim;
  // The two-second stall limit is what turns the simulator's ten-second pause in the "stalls" case
  // into a timeout.
  std::unique_ptr<httpStreamer> http = makeSystemStreamer({.stall = std::chrono::seconds(2)});
  fs::path dir = dataDir();
  fs::path dest = dir / "Codex-x64.msix";
  // Downloads land here first; a resume starts from its length, and a finished one is renamed to
  // dest.
  fs::path part = dir / "Codex-x64.msix.part";
  std::vector<std::thread> tasks;
  // Mirror order matters: the install task test expects to end on the second entry once a keeps
  // failing. The scheduler lambda starts each task on its own thread instead of running it inline,
  // so the test has to wait for the outcome.
  codexInstall installer{{http.get(), &systemClock(), {url("a"), url("b")}, dataDir, installPackage, forgetCodex,
                          findCodex, [this](std::function<void()> t) { tasks.emplace_back(std::move(t)); }, [] {}}};

  // Install state is process-wide, so each test begins from a default one.
  void SetUp() override { setInstall([](installState& s) { s = installState(); }); }
  void TearDown() override {
    // Threads are joined before the reset so no task still running can write into the fresh state.
    for (auto& t : tasks) t.join();
    setInstall([](installState& s) { s = installState(); });
  }
  std::string url(const std::string& label) { return sim.origin() + "/mirror/" + label + "/Codex-x64.msix"; }
  // The behaviour applies to the label's next times requests; after that the mirror serves
  // normally, which is why a retry in the same test succeeds.
  void behave(const std::string& label, json behaviour, int times = 1) {
    sim.control("POST", "/_sim/mirror", {{"label", label}, {"behaviour", behaviour}, {"times", times}});
  }
  std::int64_t partSize() {
    std::error_code ec;
    // A missing partial file counts as zero bytes; the error_code overload keeps file_size from
    // throwing.
    return fs::exists(part) ? static_cast<std::int64_t>(fs::file_size(part, ec)) : 0;
  }
  // True only when dest holds exactly whole bytes and every one matches the simulator's generated
  // content for that build from offset zero.
  bool holdsThePackage(std::int64_t whole = size, std::uint64_t build = 0) {
    auto bytes = readFile(dest);
    return bytes && static_cast<std::int64_t>(bytes->size()) == whole &&
           relaysim::matchesMirrorBytes(0, bytes->data(), bytes->size(), build);
  }
  // Unlike behave, sends the settings as they are, with no request count, for lasting changes such
  // as which build the mirror serves.
  void setUp(const std::string& label, json settings) {
    settings["label"] = label;
    sim.control("POST", "/_sim/mirror", settings);
  }
  // Keeps only download requests, leaving out the test's own control calls, so counts and indexes
  // refer to download attempts alone.
  std::vector<json> mirrorRequests() {
    std::vector<json> out;
    for (auto& r : sim.requests()) {
      if (r["path"].get<std::string>().starts_with("/mirror/")) out.push_back(r);
    }
    return out;
  }
};

TEST_F(MirrorDownload, DroppedDownloadsResumeWhereTheyStopped) {
  // 20 << 20 is 20 MiB, so the first attempt breaks partway and leaves a partial file.
  behave("a", {{"kind", "drop-after"}, {"after", 20 << 20}});
  EXPECT_EQ(installer.download(url("a"), dest).text(), "下载中断");
  std::int64_t kept = partSize();
  // At least 1 MiB must have reached the disk before the drop, and no more than the mirror sent.
  EXPECT_GE(kept, 1 << 20);
  EXPECT_LE(kept, 20 << 20);

  // A default error is falsy, so this asserts the retry succeeded.
  ASSERT_FALSE(installer.download(url("a"), dest));
  EXPECT_TRUE(holdsThePackage());
  auto log = mirrorRequests();
  ASSERT_EQ(log.size(), 2u);
  // The second request resumes exactly where the kept bytes end; with 5242880 kept it would ask
  // for "bytes=5242880-".
  EXPECT_EQ(log[1]["headers"]["Range"], "bytes=" + std::to_string(kept) + "-");
  // Progress counts the whole file, including the bytes kept from the first attempt.
  EXPECT_EQ(installCopy().Downloaded, size);
  EXPECT_EQ(installCopy().Total, size);
}

TEST_F(MirrorDownload, MirrorsThatMisbehave) {
  struct {
    const char* name;
    std::int64_t partBefore;
    json behaviour;
    std::string error;  // empty: the download completes
  } cases[] = {
      {"no length", 0, {{"kind", "no-length"}}, "镜像返回的文件不完整"},
      {"error status", 0, {{"kind", "status"}, {"status", 503}}, "HTTP 503"},
      {"wrong start", 8 << 20, {{"kind", "wrong-start"}}, "镜像返回的数据位置不对"},
      {"ignores the range", 8 << 20, {{"kind", "ignore-range"}}, ""},
      {"redirect keeps the range", 8 << 20, {{"kind", "redirect"}, {"location", "/mirror/b/Codex-x64.msix"}}, ""},
      {"stalls", 0, {{"kind", "stall-after"}, {"after", 4 << 20}, {"stall_ms", 10000}}, "请求超时"},
  };
  for (const auto& c : cases) {
    // Each case starts with no leftovers from the one before.
    removeFile(dest);
    removeFile(part);
    if (c.partBefore) {
      // Seeds 8 MiB of the right build-0 bytes so these cases begin as resumes.
      std::string bytes(static_cast<std::size_t>(c.partBefore), '\0');
      relaysim::fillMirrorBytes(0, bytes.data(), bytes.size());
      writePrivateFile(part, bytes);
    }
    behave("a", c.behaviour);
    error e = installer.download(url("a"), dest);
    EXPECT_EQ(e.text(), c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(holdsThePackage()) << c.name;
    }
  }
  // Only the redirect case reaches mirror b, and its one request must carry the 8 MiB offset, 8 <<
  // 20 being 8388608.
  int redirected = 0;
  for (const auto& r : mirrorRequests()) {
    if (r["path"] != "/mirror/b/Codex-x64.msix") continue;
    ++redirected;
    EXPECT_EQ(r["headers"]["Range"], "bytes=8388608-");  // the range went along with the redirect
  }
  EXPECT_EQ(redirected, 1);
}

TEST_F(MirrorDownload, MirrorsThatChangeOrSendLessThanAsked) {
  // Less than asked for: the attempt asks for the rest.
  std::string start(8 << 20, '\0');
  relaysim::fillMirrorBytes(0, start.data(), start.size());
  writePrivateFile(part, start);
  // The mirror answers the range request with only 16 MiB; two requests in all means a single
  // follow-up fetched the remainder.
  behave("a", {{"kind", "short-range"}, {"bytes", 16 << 20}});
  ASSERT_FALSE(installer.download(url("a"), dest));
  EXPECT_TRUE(holdsThePackage());
  EXPECT_EQ(mirrorRequests().size(), 2u);
  // Removed so the next part starts without a finished file.
  removeFile(dest);

  // Another build between two attempts: its validator no longer matches, so the resume gets the
  // whole new file instead of the new build's bytes after the old one's.
  behave("a", {{"kind", "drop-after"}, {"after", 20 << 20}});
  EXPECT_EQ(installer.download(url("a"), dest).text(), "下载中断");
  // Switches mirror a to build 1 between the dropped attempt and the retry.
  setUp("a", {{"build", 1}});
  ASSERT_FALSE(installer.download(url("a"), dest));
  // Every byte must be build 1's, so none of the old partial data survived.
  EXPECT_TRUE(holdsThePackage(size, 1));
  removeFile(dest);

  // A smaller file than the partial one: every resume would meet a 416, so it starts over.
  std::string longer(static_cast<std::size_t>(size + (2 << 20)), '\0');
  relaysim::fillMirrorBytes(0, longer.data(), longer.size(), 1);
  writePrivateFile(part, longer);
  ASSERT_FALSE(installer.download(url("a"), dest));
  EXPECT_TRUE(holdsThePackage(size, 1));
  // The oversized partial file is gone, not kept for another resume.
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(MirrorDownload, AFinishedPartialFileIsRenamed) {
  // The partial file already holds the whole length, so completing needs only the rename.
  std::string bytes(static_cast<std::size_t>(size), '\0');
  relaysim::fillMirrorBytes(0, bytes.data(), bytes.size());
  writePrivateFile(part, bytes);
  ASSERT_FALSE(installer.download(url("a"), dest));
  EXPECT_TRUE(holdsThePackage());
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(MirrorDownload, TheInstallTaskFromClickToDone) {
  box.useFakePowershell({{"package",
                          {{"family", "OpenAI.Codex_2p2nqsd0c76g0"}, {"appId", "App"}, {"name", "OpenAI.Codex"},
                           {"dir", "C:\\Program Files\\WindowsApps\\Codex"}, {"exe", "Codex"}}}});
  // Mirror a answers 503 to its next three requests, which pushes the task onto mirror b.
  behave("a", {{"kind", "status"}, {"status", 503}}, 3);
  forgetCodex();
  installer.start();
  // Waits for either end phase, so a failure shows its error below instead of running into the
  // timeout.
  ASSERT_TRUE(testing::waitFor([] { return installCopy().Phase == installPhase::done || installCopy().Phase == installPhase::error; },
                               std::chrono::seconds(60)));
  installState s = installCopy();
  EXPECT_EQ(s.Phase, installPhase::done) << s.Error;
  // Mirror counts from one here: 2 is the second entry, b.
  EXPECT_EQ(s.Mirror, 2);
  EXPECT_EQ(s.Downloaded, size);
  // The downloaded package is deleted once installed.
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(findCodex().pkg.has_value());
  forgetCodex();
}

}  // namespace
}  // namespace veltrania
