// The real program under test: started as a user would start it, found by its window class,
// read through its frame record (a development build writes one when VELTRANIA_FRAME_RECORD names
// a file), clicked by posting mouse messages at the centre of a hit rectangle, and photographed.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/env.h"
#include "core/files.h"
#include "tests/support/sandbox.h"

namespace veltrania::testing {

using namespace std::chrono_literals;
using json = nlohmann::json;

inline const wchar_t* const personalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline const wchar_t* const desktop = L"Control Panel\\Desktop";

inline bool underWine() {
  HMODULE nt = GetModuleHandleW(L"ntdll.dll");
  return nt && GetProcAddress(nt, "wine_get_version");
}

inline void setDword(const wchar_t* key, const wchar_t* name, DWORD value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &value, sizeof value);
}

// Polls `cond` every 20 ms until it holds or `deadline` passes.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 15s) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

inline std::vector<HWND> helperWindows() {
  std::vector<HWND> found;
  HWND w = nullptr;
  while ((w = FindWindowExW(nullptr, w, L"VeltraniaHelper", nullptr))) found.push_back(w);
  return found;
}

inline SIZE clientSize(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// One run of the program, ended when the object goes.
class helper {
 public:
  explicit helper(const fs::path& program = testBinDir() / "veltrania-helper.exe") {
    std::wstring exe = program.wstring();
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

inline shot capture(HWND hwnd) {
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
inline void keep(const shot& s, const char* name) {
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

  sandbox box;
  fs::path record;
};

// Reading a frame record.
inline const json* hitIn(const json& f, std::string_view id) {
  if (!f.contains("hits")) return nullptr;
  for (const json& h : f["hits"]) {
    if (h.value("id", "") == id) return &h;
  }
  return nullptr;
}
inline bool showsText(const json& f, std::string_view text) {
  if (!f.contains("texts")) return false;
  for (const json& t : f["texts"]) {
    if (t.is_string() && t.get<std::string>() == text) return true;
  }
  return false;
}
// The first text the frame drew that begins with `prefix`; empty when none.
inline std::string textStarting(const json& f, std::string_view prefix) {
  if (!f.contains("texts")) return {};
  for (const json& t : f["texts"]) {
    if (t.is_string() && t.get<std::string>().starts_with(prefix)) return t.get<std::string>();
  }
  return {};
}

// A click as the mouse makes it, at the centre of the element's rectangle in frame `f`: move,
// press, release. False when the frame has no such element.
inline bool clickHit(HWND w, const json& f, std::string_view id) {
  const json* h = hitIn(f, id);
  if (!h) return false;
  int x = int((*h)["x"].get<double>() + (*h)["w"].get<double>() / 2);
  int y = int((*h)["y"].get<double>() + (*h)["h"].get<double>() / 2);
  LPARAM at = MAKELPARAM(x, y);
  PostMessageW(w, WM_MOUSEMOVE, 0, at);
  PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(w, WM_LBUTTONUP, 0, at);
  return true;
}

// Resizes the window so that its client area is `width` × `height` device pixels.
inline void setClientSize(HWND w, int width, int height) {
  RECT outer{}, inner{};
  GetWindowRect(w, &outer);
  GetClientRect(w, &inner);
  int extraW = (outer.right - outer.left) - (inner.right - inner.left);
  int extraH = (outer.bottom - outer.top) - (inner.bottom - inner.top);
  SetWindowPos(w, nullptr, 0, 0, width + extraW, height + extraH, SWP_NOMOVE | SWP_NOZORDER);
}


}  // namespace veltrania::testing
