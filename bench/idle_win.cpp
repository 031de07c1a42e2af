// The real program sitting still on a panel for a minute, once with its window active and once
// with another program's window active: the CPU time its process takes meanwhile. It runs as
// scripts/run starts it, against the relay simulator and our PowerShell stand-in, but without the
// frame record: writing it after every frame costs about 7 CPU-seconds a minute at 30 frames a
// second by itself. A rehearsal with the record first shows the panel reached and the program
// itself seeing its window lose and regain the activation.
//
// Under Wine the program is one Linux process, and its CPU time is read from Linux's /proc through
// Wine's Z: drive: Wine's GetProcessTimes answers with the caller's own times whatever process it
// is asked about. The wineserver's time is not the program's, but it serves the program's every
// window and timer call, so it is given beside it.
#include <windows.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "bench/bench.h"
#include "tests/winhost/journey_win.h"

namespace veltrania {
namespace {

using namespace testing;
using bench::emit;
using bench::emitTable;

// ---- Linux processes, as Wine shows them on Z:

// A file of /proc read whole ("" when it cannot be read); its reported size is 0, so it is read
// until it ends.
std::string procFile(const std::string& path) {
  std::wstring name = L"Z:" + wide(path);
  for (wchar_t& ch : name) {
    if (ch == L'/') ch = L'\\';
  }
  HANDLE f =
      CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
  CloseHandle(f);
  return out;
}

// The NUL-separated entries of a cmdline or environ file.
std::vector<std::string> entries(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string prefixOf(const std::string& env) {
  for (const std::string& e : entries(env)) {
    if (e.starts_with("WINEPREFIX=")) return e.substr(11);
  }
  return {};
}

std::string lower(std::string s) {
  for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The Linux processes of this Wine prefix (the one this program runs in) whose command line holds
// `part`, any letter case.
std::vector<int> processesOf(const std::string& part) {
  const std::string prefix = prefixOf(procFile("/proc/self/environ"));
  std::vector<int> found;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(L"Z:\\proc\\*", &d);
  if (h == INVALID_HANDLE_VALUE) return found;
  do {
    std::wstring name = d.cFileName;
    if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    std::string dir = "/proc/" + narrow(name);
    std::string cmdline = procFile(dir + "/cmdline");
    for (char& ch : cmdline) {
      if (ch == '\0') ch = ' ';
    }
    if (lower(cmdline).find(lower(part)) == std::string::npos) continue;
    if (prefixOf(procFile(dir + "/environ")) != prefix) continue;
    found.push_back(std::stoi(dir.substr(6)));
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return found;
}

// User and system CPU seconds of a Linux process, all its threads, the ended ones too; negative
// once it is gone. Linux counts them in ticks of 1/100 s (USER_HZ on every architecture Wine runs
// on).
double cpuSeconds(int pid) {
  std::string stat = procFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t name = stat.rfind(')');  // the command's name may hold blanks and parentheses
  if (name == std::string::npos) return -1;
  std::vector<std::string> fields;
  for (std::size_t at = name + 2; at < stat.size();) {
    std::size_t end = stat.find(' ', at);
    if (end == std::string::npos) end = stat.size();
    fields.push_back(stat.substr(at, end - at));
    at = end + 1;
  }
  // Fields 14 and 15 of the line are utime and stime; these start at field 3.
  if (fields.size() < 13) return -1;
  return double(std::stoll(fields[11]) + std::stoll(fields[12])) / 100;
}

// ---- another program's window

// A small window that takes the activation from the helper, served by a thread of its own as
// another program's would be. It sits away from the helper's window and from the pointer.
class otherWindow {
 public:
  otherWindow() {
    thread_ = std::thread([this] { run(); });
    eventually([this] { return made_.load(); }, 10s);
  }
  ~otherWindow() {
    if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND hwnd = nullptr;

 private:
  static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(w, m, wp, lp);
  }
  void run() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = module;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = L"VeltraniaBenchOther";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 1900, 1100, 320,
                           200, nullptr, nullptr, module, nullptr);
    made_ = true;
    MSG m;
    while (hwnd && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  }
  std::thread thread_;
  std::atomic<bool> made_{false};
};

// Makes `w` the foreground window, as a click on it would; true once the system says it is.
bool activate(HWND w) {
  SetForegroundWindow(w);
  return eventually([w] { return GetForegroundWindow() == w; }, 5s);
}

// ---- the panels

struct panel {
  std::string name;
  json machine;                              // what the PowerShell stand-in plays
  std::string press;                         // the element clicked to get there; empty for none
  std::function<bool(const json&)> shown;    // the frame shows the panel, ready for the press
  std::function<bool(const json&)> reached;  // the frame shows the state to measure
};

// A click as clickHit makes it, at a point of the client area.
void clickAt(HWND w, POINT p) {
  LPARAM at = MAKELPARAM(p.x, p.y);
  PostMessageW(w, WM_MOUSEMOVE, 0, at);
  PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(w, WM_LBUTTONUP, 0, at);
}

class SittingStill : public Journey {
 protected:
  // The opening client size, also when Wine gives the first window a shorter one.
  static void openingSize(HWND w) {
    SIZE c = clientSize(w);
    if (c.cx != 1000 || c.cy != 780) setClientSize(w, 1000, 780);
  }
  void freshStart(const panel& p) {
    fs::remove_all(box.localAppData / "Veltrania");  // no partial download from the run before
    fs::remove(record);
    box.setFakeState(p.machine);
  }

  // A run with the frame record: the panel is reached, and the program itself says that it is
  // inactive once the other window is activated and active again once its own is. Returns where
  // the press landed, for the run without a record.
  POINT rehearse(const panel& p, otherWindow& other) {
    freshStart(p);
    helper app;
    HWND w = app.window();
    EXPECT_NE(w, nullptr) << p.name;
    if (!w) return {};
    openingSize(w);
    EXPECT_TRUE(frameWhere([&](const json& f) { return f.value("h", 0.0) == 780 && p.shown(f); }, 30s)) << p.name;
    POINT at{};
    if (!p.press.empty()) {
      json f = frame();
      const json* h = hitIn(f, p.press);
      EXPECT_NE(h, nullptr) << p.name;
      if (!h) return {};
      at = {LONG((*h)["x"].get<double>() + (*h)["w"].get<double>() / 2),
            LONG((*h)["y"].get<double>() + (*h)["h"].get<double>() / 2)};
      clickAt(w, at);
    }
    EXPECT_TRUE(frameWhere(p.reached, 30s)) << p.name;
    PostMessageW(w, WM_MOUSELEAVE, 0, 0);
    EXPECT_TRUE(frameWhere([](const json& f) { return f.value("hot", "?").empty(); })) << p.name;
    EXPECT_TRUE(activate(other.hwnd)) << p.name;
    EXPECT_TRUE(frameWhere([](const json& f) { return !f.value("focused", true); })) << p.name << ": still active";
    EXPECT_TRUE(activate(w)) << p.name;
    EXPECT_TRUE(frameWhere([](const json& f) { return f.value("focused", false); })) << p.name << ": not active";
    return at;
  }

  // Whether the relay has seen what the press starts: the download's request, or the sign-in's.
  bool relaySaw(const panel& p) {
    for (const json& r : sim.requests()) {
      std::string path = r.value("path", "");
      if (p.press == "install" && path.starts_with("/mirror/")) return true;
      if (p.press == "login" && path == "/api/app/device/start") return true;
    }
    return false;
  }

  // The measured run, without the record: a minute active, then a minute with the other window
  // active, each after five seconds to settle, in six windows of ten seconds.
  void measure(const panel& p, POINT press, otherWindow& other) {
    box.setEnv("VELTRANIA_FRAME_RECORD", std::nullopt);
    freshStart(p);
    sim.control("DELETE", "/_sim/requests");
    helper app;
    HWND w = app.window();
    ASSERT_NE(w, nullptr) << p.name;
    openingSize(w);
    if (!p.press.empty()) {
      // No record tells when the button is there: press until the relay sees what it starts.
      ASSERT_TRUE(eventually(
          [&] {
            clickAt(w, press);
            return eventually([&] { return relaySaw(p); }, 2s);
          },
          40s))
          << p.name;
    }
    PostMessageW(w, WM_MOUSELEAVE, 0, 0);
    std::vector<int> helpers = processesOf("veltrania-helper.exe");
    std::vector<int> servers = processesOf("wineserver");
    ASSERT_EQ(helpers.size(), 1u) << p.name << ": the helper's Linux process";
    ASSERT_EQ(servers.size(), 1u) << p.name << ": the prefix's wineserver";

    for (bool focused : {true, false}) {
      HWND front = focused ? w : other.hwnd;
      ASSERT_TRUE(activate(front)) << p.name;
      std::this_thread::sleep_for(5s);
      std::size_t runsBefore = box.fakeLog().size();
      std::vector<double> mine, server;
      double cpu = cpuSeconds(helpers[0]), serverCpu = cpuSeconds(servers[0]);
      double cpuAtStart = cpu, serverAtStart = serverCpu;
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < 6; ++i) {
        next += 10s;
        std::this_thread::sleep_until(next);
        ASSERT_EQ(GetForegroundWindow(), front) << p.name << ": the activation changed during the minute";
        double now = cpuSeconds(helpers[0]), serverNow = cpuSeconds(servers[0]);
        ASSERT_GE(now, 0) << p.name << ": the helper ended";
        mine.push_back((now - cpu) * 6);
        server.push_back((serverNow - serverCpu) * 6);
        cpu = now;
        serverCpu = serverNow;
      }
      std::size_t runs = box.fakeLog().size() - runsBefore;
      std::string what = p.name + (focused ? ", active" : ", another window active");
      double total = cpu - cpuAtStart;
      if (focused) {
        emit({"CPU in a minute: " + what, mine, "s", "≤ 3 s", total <= 3 ? "yes" : "no", 2, total});
      } else {
        emit({"CPU in a minute: " + what, mine, "s", "0 s", total < 0.005 ? "yes" : "no", 2, total});
      }
      emit({"wineserver meanwhile: " + what + " (PowerShell runs in the minute: " + std::to_string(runs) + ")", server,
            "s", "", "", 2, serverCpu - serverAtStart});
    }
    box.setEnv("VELTRANIA_FRAME_RECORD", pathText(record));
  }
};

TEST_F(SittingStill, CpuPerMinute) {
  const json noCodex = {{"packages", json::array()}, {"package", codexPackage}};
  const std::vector<panel> panels = {
      {"fresh machine", noCodex, "", [](const json& f) { return f.value("panel", 0) == 1 && hitIn(f, "install"); },
       [](const json& f) { return f.value("panel", 0) == 1 && hitIn(f, "install"); }},
      {"downloading at 1 MiB/s", noCodex, "install",
       [](const json& f) { return f.value("panel", 0) == 1 && hitIn(f, "install"); },
       [](const json& f) {
         // A record read while it is being replaced comes back empty.
         return f.contains("state") && f["state"].value("install", "") == "downloading" &&
                !textStarting(f, "线路 1").empty();
       }},
      {"sign-in waiting",
       {{"packages", json::array({codexPackage})}},
       "login",
       [](const json& f) { return f.value("panel", 0) == 2 && hitIn(f, "login"); },
       [](const json& f) { return hitIn(f, "copy-code") != nullptr; }},
  };
  // A 1 GiB package at 1 MiB/s: a download that goes on for the whole of both minutes.
  sim.control("POST", "/_sim/mirror",
              {{"label", "a"}, {"size", 1ll << 30}, {"behaviour", {{"kind", "slow"}, {"bytes_per_second", 1 << 20}}}});
  // The pointer rests away from both windows: hovering starts animations of its own.
  SetCursorPos(2500, 1550);
  otherWindow other;
  ASSERT_NE(other.hwnd, nullptr);

  emitTable("CPU time of the real program sitting still (development build under Wine, no frame record)", "Windows",
            "Whole minute", "Spread of its 10-s windows (as per minute)");
  for (const panel& p : panels) {
    POINT press = rehearse(p, other);
    if (HasFailure()) return;
    measure(p, press, other);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace veltrania
