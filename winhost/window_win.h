// The program's one top-level window: the single-instance guard, the Win32 window and its message
// loop, DPI handling, the title bar, the clipboard, and back-buffered painting with the frame
// timer. Everything here runs on the start-up thread; other threads reach the window only through
// `requestFrame`, which posts a message.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/canvas.h"
#include "canvas/dib_win.h"
#include "core/clock.h"
#include "uikit/ui.h"
#include "winhost/access_win.h"
#include "winhost/host.h"

namespace veltrania {

// Posted by `requestFrame`; answered by invalidating the window.
constexpr UINT frameRequestMessage = WM_APP + 1;
constexpr UINT_PTR frameTimerId = 1;


struct window {
  window(ui& u, windowContent content, monotonicClock& clock) : u(u), content(std::move(content)), clock(clock) {}

  HWND hwnd = nullptr;  // null until CreateWindowExW returns
  ui& u;
  windowContent content;
  monotonicClock& clock;
  std::uint32_t dpi = 96;
  // The back buffer: a top-down 32-bit DIB section of the client size, in a memory DC.
  HDC backDC = nullptr;
  HBITMAP backBmp = nullptr;
  void* backBits = nullptr;
  int backW = 0, backH = 0;
  std::uint32_t timerMs = 0;  // period of the running frame timer, 0 when none
  bool tracking = false;      // leave tracking is armed
  bool dark = false;          // title-bar mode last applied
  bool darkSet = false;
  std::unique_ptr<frameRecorder> recorder;  // development builds, when asked for
  // What screen readers are given; null until the window exists.
  std::shared_ptr<accessHost> access;

  // The back buffer's bitmap; replaceable so that tests can see a failed creation.
  HBITMAP (*makeDib)(HDC dc, int width, int height, void** bits) = topDownDib;
  // False when no bitmap of that size could be made: the old buffer, if any, is kept as it was
  // and the next paint tries again.
  bool ensureBackBuffer(int width, int height);
  void paint();
  void schedule();
  void stopTimer();
  // Safe from any thread: posts the frame request; Windows merges pending ones into one paint.
  void requestFrame();
  void updateDPI();
  void applyTitleBar();
};

// The one window, for the window procedure; set before the window is created.
extern window* theWindow;

// True in the first instance. A later one brings the first one's window forward.
bool firstInstance();
// Creates the window showing `content` and runs the message loop; ends the process (0 on close, 1
// when the window cannot be made).
[[noreturn]] void runWindow(ui& u, windowContent content);
// The outer window size for a client size in logical pixels at `dpi`.
SIZE windowSizeFor(std::uint32_t dpi, float w, float h);
HICON loadAppIcon(HMODULE module, int size);
LRESULT CALLBACK wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The key a virtual-key code means to the window, with Ctrl held or not; none for other keys.
std::optional<key> keyOf(UINT vk, bool ctrl);
// Puts the text on the clipboard as Unicode text.
bool copyText(std::string_view text);

// A PNG (or any picture GDI+ reads) as straight RGBA; none when it cannot be decoded.
std::optional<rgbaImage> decodePicture(std::string_view bytes);
// The logo built into a module (the program: GetModuleHandleW(nullptr)), as stored; empty when
// it has none.
std::string_view logoResource(HMODULE module);
// That logo as a bitmap for drawing, with its size; null and 0 × 0 when the module has none or it
// cannot be decoded.
struct logoBitmap {
  gfxBitmap* bitmap = nullptr;
  int width = 0, height = 0;
};
logoBitmap loadLogo(HMODULE module);

}  // namespace veltrania
