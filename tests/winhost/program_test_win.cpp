// The real program, end to end under Wine: veltrania-helper.exe is started as a user would start
// it, found by its window class, measured, resized, themed, launched twice, and photographed. What
// the window shows is read from its frame record (a development build writes one when
// VELTRANIA_FRAME_RECORD names a file) and from the screen.
//
// These tests change the prefix's theme and DPI, so ctest runs them in a Wine prefix and on a
// virtual screen of their own (tests/winhost/ui-session); on Windows itself they are skipped
// rather than touch the user's settings.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/env.h"
#include "core/files.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const wchar_t* const personalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
const wchar_t* const desktop = L"Control Panel\\Desktop";

bool underWine() {
  HMODULE nt = GetModuleHandleW(L"ntdll.dll");
  return nt && GetProcAddress(nt, "wine_get_version");
}

void setDword(const wchar_t* key, const wchar_t* name, DWORD value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &value, sizeof value);
}

// Polls `cond` every 20 ms until it holds or `deadline` passes.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 15s) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<HWND> helperWindows() {
  std::vector<HWND> found;
  HWND w = nullptr;
  while ((w = FindWindowExW(nullptr, w, L"VeltraniaHelper", nullptr))) found.push_back(w);
  return found;
}

SIZE clientSize(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// One run of the program, ended when the object goes.
class helper {
 public:
  helper() {
    std::wstring exe = (testing::testBinDir() / "veltrania-helper.exe").wstring();
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  }
  ~helper() {
    if (!started) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
      if (HWND w = window(0ms)) PostMessageW(w, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(pi.hProcess, 10000) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 9);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // This run's window, once it exists.
  HWND window(std::chrono::milliseconds deadline = 15s) {
    HWND mine = nullptr;
    eventually(
        [&] {
          for (HWND w : helperWindows()) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == pi.dwProcessId) mine = w;
          }
          return mine != nullptr;
        },
        deadline);
    return mine;
  }
  // The exit code, or STILL_ACTIVE when it has not ended within the deadline.
  DWORD exitCode(DWORD ms = 15000) {
    WaitForSingleObject(pi.hProcess, ms);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  bool started = false;
  PROCESS_INFORMATION pi{};
};

// A picture of the window's client area as the screen shows it, in 0xRRGGBB.
struct shot {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t at(int x, int y) const { return px[std::size_t(y) * w + x] & 0xFFFFFF; }
};

shot capture(HWND hwnd) {
  shot s;
  SIZE size = clientSize(hwnd);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  s.w = size.cx, s.h = size.cy;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, s.w, -s.h, 1, 32, BI_RGB};
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP dib = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, s.w, s.h, screen, origin.x, origin.y, SRCCOPY);
  GdiFlush();
  auto* p = static_cast<std::uint32_t*>(bits);
  s.px.assign(p, p + std::size_t(s.w) * s.h);
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return s;
}

// Keeps the picture where scripts/test collects what a person should look at.
void keep(const shot& s, const char* name) {
  using namespace Gdiplus;
  using namespace Gdiplus::DllExports;
  std::optional<std::string> dir = envVar("VELTRANIA_ARTIFACTS");
  if (!dir || dir->empty()) return;
  fs::path out = pathOf(*dir) / name;
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  static ULONG_PTR token = 0;
  if (!token) {
    GdiplusStartupInput input;
    GdiplusStartup(&token, &input, nullptr);
  }
  UINT count = 0, bytes = 0;
  GdipGetImageEncodersSize(&count, &bytes);
  std::vector<BYTE> buf(bytes);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buf.data());
  GdipGetImageEncoders(count, bytes, codecs);
  GpBitmap* bmp = nullptr;
  std::vector<std::uint32_t> copy = s.px;
  GdipCreateBitmapFromScan0(s.w, s.h, s.w * 4, PixelFormat32bppRGB, reinterpret_cast<BYTE*>(copy.data()), &bmp);
  for (UINT i = 0; i < count && bmp; ++i) {
    if (std::wstring(codecs[i].MimeType) == L"image/png") {
      EXPECT_EQ(GdipSaveImageToFile(bmp, out.c_str(), &codecs[i].Clsid, nullptr), Ok) << name;
    }
  }
  if (bmp) GdipDisposeImage(bmp);
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VELTRANIA_FRAME_RECORD
    GTEST_SKIP() << "needs a development build, which writes the frame record";
#endif
    if (!underWine()) GTEST_SKIP() << "changes the theme and DPI of the user running it";
    box.useFakePowershell(json::object());
    record = box.root / "frame.json";
    box.setEnv("VELTRANIA_FRAME_RECORD", pathText(record));
    setDword(personalize, L"AppsUseLightTheme", 1);
  }
  void TearDown() override {
    if (!underWine()) return;
    RegDeleteKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme");
    setDword(desktop, L"LogPixels", 96);
  }

  json frame() {
    json j = json::parse(readFile(record).value_or(""), nullptr, false);
    return j.is_discarded() ? json::object() : j;
  }
  bool frameWhere(const std::function<bool(const json&)>& pred, std::chrono::milliseconds deadline = 15s) {
    return eventually([&] { return pred(frame()); }, deadline);
  }

  testing::sandbox box;
  fs::path record;
};

TEST_F(Program, OpensAtItsSizeKeepsItsMinimumAndEndsOnClose) {
  helper app;
  ASSERT_TRUE(app.started);
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  SIZE size = clientSize(w);
  EXPECT_EQ(size.cx, 1000);
  EXPECT_EQ(size.cy, 780);
  ASSERT_TRUE(frameWhere([](const json& f) { return f.value("w", 0.0) == 1000 && f.value("h", 0.0) == 780; }));
  EXPECT_EQ(frame()["scale"], 1.0);

  // The entrance keeps the 15 ms timer going; once everything has settled it stops.
  EXPECT_TRUE(frameWhere([](const json& f) { return f.value("timerMs", -1) == 0 && !f.value("animating", true); }));

  SetWindowPos(w, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
  size = clientSize(w);
  EXPECT_EQ(size.cx, 680);
  EXPECT_EQ(size.cy, 560);
  EXPECT_TRUE(frameWhere([](const json& f) { return f.value("w", 0.0) == 680 && f.value("h", 0.0) == 560; }));

  // Another window taking the focus: the window knows, and no timer runs for it.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  EXPECT_TRUE(frameWhere([](const json& f) { return !f.value("focused", true) && f.value("timerMs", -1) == 0; }));
  DestroyWindow(other);

  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.exitCode(), 0u);
}

TEST_F(Program, FollowsTheAppThemeWithinOnePollInterval) {
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(frameWhere([](const json& f) { return f.contains("dark") && !f["dark"] && f["timerMs"] == 0; }));
  shot light;
  EXPECT_TRUE(eventually([&] {
    light = capture(w);
    return light.w == 1000 && light.at(2, 777) == 0xEEF1F6;
  })) << std::hex << light.at(2, 777);
  keep(light, "window-light.png");

  setDword(personalize, L"AppsUseLightTheme", 0);
  // The poll reads the theme every 4 s while nothing is under way, after it has looked at the
  // machine (a PowerShell run, which Wine starts slowly, more so on a loaded machine).
  EXPECT_TRUE(frameWhere([](const json& f) { return f.value("dark", false); }, 4s + 6s));
  shot dark;
  EXPECT_TRUE(eventually([&] {
    dark = capture(w);
    return dark.at(2, 777) == 0x1C1C1E;
  })) << std::hex << dark.at(2, 777);
  keep(dark, "window-dark.png");
}

TEST_F(Program, SecondLaunchRaisesTheFirstAndLeaves) {
  helper first;
  HWND w = first.window();
  ASSERT_NE(w, nullptr);
  ShowWindow(w, SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return IsIconic(w) != 0; }));

  helper second;
  ASSERT_TRUE(second.started);
  EXPECT_EQ(second.exitCode(), 0u);
  EXPECT_TRUE(eventually([&] { return !IsIconic(w) && IsWindowVisible(w); }));
  EXPECT_EQ(helperWindows().size(), 1u);
  SIZE size = clientSize(w);
  EXPECT_EQ(size.cx, 1000) << "restored to its size";
}

TEST_F(Program, ScalesWithTheDpi) {
  // Wine reads the DPI when a program starts.
  setDword(desktop, L"LogPixels", 144);
  helper app;
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  SIZE size = clientSize(w);
  EXPECT_EQ(size.cx, 1500);
  EXPECT_EQ(size.cy, 1170);
  EXPECT_TRUE(frameWhere([](const json& f) { return f.value("scale", 0.0) == 1.5 && f.value("w", 0.0) == 1500; }));
  SetWindowPos(w, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
  size = clientSize(w);
  EXPECT_EQ(size.cx, 1020);
  EXPECT_EQ(size.cy, 840);
  SetWindowPos(w, nullptr, 0, 0, 1600, 1300, SWP_NOMOVE | SWP_NOZORDER);
  shot big;
  EXPECT_TRUE(eventually([&] {
    big = capture(w);
    return big.w > 1020 && big.at(2, big.h - 3) == 0xEEF1F6;
  }));
  keep(big, "window-144dpi.png");
}

}  // namespace
}  // namespace veltrania
