// The real program and the real network stack: start-up time to the first frame, memory after the
// whole journey, and the package download against WinHTTP's own ceiling on loopback. Runs under
// Wine in a display and prefix of its own (tests/winhost/ui-session), with the relay simulator.
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <optional>

#include "bench/bench.h"
#include "core/utf.h"
#include "installer/download.h"
#include "tests/winhost/journey_win.h"

namespace veltrania {
namespace {

using namespace testing;
using bench::emit;
using bench::emitTable;
using bench::msSince;
using bench::quantile;

std::string yesNo(bool b) { return b ? "yes" : "no"; }

double cpuMs() {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto ms = [](FILETIME f) { return double((std::uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e4; };
  return ms(kernel) + ms(user);
}

TEST_F(Program, StartToFirstFrame) {
  std::vector<double> times;
  for (int r = 0; r < 5; ++r) {
    fs::remove(record);
    auto at = std::chrono::steady_clock::now();
    helper app;
    ASSERT_TRUE(app.started);
    // The record is written right after the first frame reaches the window.
    while (!fs::exists(record) && msSince(at) < 30000) Sleep(1);
    times.push_back(msSince(at));
    ASSERT_NE(app.window(), nullptr);
  }
  emitTable("Start (development build, from process start to the first frame drawn)");
  emit({"start to first frame", times, "ms", "", ""});
}

// Everything a first-time user does: install, sign in, apply, look at the account and pick a key.
TEST_F(Journey, MemoryAfterTheWholeJourney) {
  std::vector<double> peak, privateBytes;
  for (int r = 0; r < 3; ++r) {
    sim.control("POST", "/_sim/reset");
    box.setFakeState({{"packages", json::array()}, {"package", testing::codexPackage}});
    fs::remove_all(box.localAppData / "Veltrania");
    helper app;
    HWND w = app.window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(click(w, "install"));
    ASSERT_TRUE(frameWhere([](const json& f) { return f.value("panel", 0) == 2; }, 120s));
    ASSERT_TRUE(click(w, "login"));
    ASSERT_TRUE(frameWhere([](const json& f) { return hitIn(f, "copy-code") != nullptr; }, 30s));
    sim.control("POST", "/_sim/flows/approve", json::object());
    ASSERT_TRUE(frameWhere([](const json& f) {
      return f.value("panel", 0) == 3 && f["state"].value("accountLoaded", false) && hitIn(f, "apply");
    }, 30s));
    ASSERT_TRUE(click(w, "apply"));
    // The apply has ended (its toast), not only written the files the poll reads: till then the
    // key list does not open.
    ASSERT_TRUE(frameWhere([](const json& f) {
      return showsText(f, "重新应用") && f.value("toast", "").starts_with("已应用");
    }, 30s));
    ASSERT_TRUE(click(w, "key-select"));
    // A first sign-in brings one key: the picker lists it alone.
    ASSERT_TRUE(frameWhere([](const json& f) { return f.value("picker", false) && hitIn(f, "pick:0"); }));
    ASSERT_TRUE(click(w, "pick:0"));
    ASSERT_TRUE(frameWhere([](const json& f) { return !f.value("picker", true) && !f.value("animating", true); }));
    PROCESS_MEMORY_COUNTERS_EX m{};
    m.cb = sizeof m;
    ASSERT_TRUE(GetProcessMemoryInfo(app.pi.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m));
    peak.push_back(double(m.PeakWorkingSetSize) / 1048576);
    privateBytes.push_back(double(m.PrivateUsage) / 1048576);
  }
  emitTable("Memory of the real program after the whole journey (install, sign-in, apply, account, picker)");
  emit({"peak working set", peak, "MB", "< 60 MB", yesNo(quantile(peak, 0.5) < 60), 1});
  // Wine leaves PrivateUsage at 0: no figure rather than a goal met by default.
  bool reported = quantile(privateBytes, 1) > 0;
  emit({"private bytes", privateBytes, "MB", "< 60 MB",
        reported ? yesNo(quantile(privateBytes, 0.5) < 60) : "not reported (Wine gives 0)", 1});
}

// ---- the download

constexpr std::int64_t fileSize = 200ll << 20;

// Counts what the mirror sends, so that a resume's bytes fetched twice show.
class countingStreamer : public httpStreamer {
 public:
  explicit countingStreamer(httpStreamer& inner) : inner_(inner) {}
  httpStream open(const httpRequest& request) override {
    httpStream s = inner_.open(request);
    if (s.body) s.body = std::make_unique<body>(std::move(s.body), received);
    return s;
  }
  std::int64_t received = 0;

 private:
  struct body : httpBody {
    body(std::unique_ptr<httpBody> in, std::int64_t& n) : in(std::move(in)), n(n) {}
    bodyRead read(char* buf, std::size_t size) override {
      bodyRead r = in->read(buf, size);
      n += std::int64_t(r.got);
      return r;
    }
    std::unique_ptr<httpBody> in;
    std::int64_t& n;
  };
  httpStreamer& inner_;
};

// What WinHTTP gives at most: one request, read in 1 MiB pieces and thrown away.
std::int64_t bareRead(const std::string& url) {
  std::wstring u = wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256], path[2048];
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(u.c_str(), 0, 0, &parts)) return -1;
  HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = WinHttpConnect(session, host, parts.nPort, 0);
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  std::int64_t total = -1;
  if (request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    std::vector<char> buf(1 << 20);
    total = 0;
    DWORD got = 0;
    while (WinHttpReadData(request, buf.data(), DWORD(buf.size()), &got) && got) total += got;
  }
  if (request) WinHttpCloseHandle(request);
  if (connection) WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  return total;
}

TEST(Download, AgainstTheBareReadLoop) {
  relaySim sim;
  sim.control("POST", "/_sim/mirror", {{"label", "bench"}, {"size", fileSize}});
  const std::string url = sim.origin() + "/mirror/bench/Codex-x64.msix";
  sandbox box;
  std::unique_ptr<httpStreamer> system = makeSystemStreamer({});
  countingStreamer counting(*system);
  codexInstall installer({&counting, &systemClock(), {url}, [&] { return box.root; }, {}, {}, {}, {}, {}});
  const fs::path dest = box.root / "Codex-x64.msix";
  const double mib = double(fileSize) / 1048576;

  std::vector<double> helperRate, bareRate, ratio, helperCpu, bareCpu;
  for (int r = 0; r < 5; ++r) {
    fs::remove(dest);
    double cpu = cpuMs();
    auto at = std::chrono::steady_clock::now();
    error e = installer.download(url, dest);
    double ms = msSince(at);
    ASSERT_FALSE(e) << e.text();
    ASSERT_EQ(fs::file_size(dest), std::uintmax_t(fileSize));
    helperRate.push_back(mib / ms * 1000);
    helperCpu.push_back((cpuMs() - cpu) / mib);

    cpu = cpuMs();
    at = std::chrono::steady_clock::now();
    ASSERT_EQ(bareRead(url), fileSize);
    ms = msSince(at);
    bareRate.push_back(mib / ms * 1000);
    bareCpu.push_back((cpuMs() - cpu) / mib);
    ratio.push_back(helperRate.back() / bareRate.back());
  }
  fs::remove(dest);

  // Cut at 100 MiB, then resumed: whatever arrives beyond the file's size was fetched twice.
  std::vector<double> refetched;
  for (int r = 0; r < 3; ++r) {
    sim.control("POST", "/_sim/mirror",
                {{"label", "bench"}, {"behaviour", {{"kind", "drop-after"}, {"after", 100 << 20}}}, {"times", 1}});
    fs::remove(dest);
    counting.received = 0;
    EXPECT_TRUE(installer.download(url, dest)) << "the cut attempt fails";
    error e = installer.download(url, dest);
    ASSERT_FALSE(e) << e.text();
    ASSERT_EQ(fs::file_size(dest), std::uintmax_t(fileSize));
    refetched.push_back(double(counting.received - fileSize));
  }
  fs::remove(dest);

  emitTable("Download of a 200 MiB file from the simulator's mirror on loopback");
  emit({"helper's downloader (to disk)", helperRate, "MiB/s", "", ""});
  emit({"bare WinHTTP read loop, 1 MiB buffer (discarded)", bareRate, "MiB/s", "", ""});
  emit({"ratio helper / bare loop", ratio, "×", "≥ 0.9×", yesNo(quantile(ratio, 0.5) >= 0.9)});
  emit({"CPU time per MiB, helper's downloader", helperCpu, "ms", "", ""});
  emit({"CPU time per MiB, bare loop", bareCpu, "ms", "", ""});
  emit({"bytes fetched twice after a resume", refetched, "bytes", "0", yesNo(quantile(refetched, 1) == 0), 0});
}

}  // namespace
}  // namespace veltrania
