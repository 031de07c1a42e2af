// Program entry's pieces: the single-instance guard, the window and its message table, DPI and
// sizing, the title bar, and the clipboard.
#include <dwmapi.h>
#include <windowsx.h>

#include <cstring>

#include "core/utf.h"
#include "winhost/window_win.h"

namespace veltrania {

namespace {

const wchar_t* const className = L"VeltraniaHelper";
const wchar_t* const windowTitle = L"Veltrania 助手";
constexpr DWORD windowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD useImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
const wchar_t* const arrowCursor = MAKEINTRESOURCEW(32512);  // IDC_ARROW
const wchar_t* const handCursor = MAKEINTRESOURCEW(32649);   // IDC_HAND

std::uint32_t orDefault(UINT dpi) { return dpi ? dpi : 96; }

float xOf(LPARAM lParam) { return float(GET_X_LPARAM(lParam)); }
float yOf(LPARAM lParam) { return float(GET_Y_LPARAM(lParam)); }

// Asks for a frame: a paint comes when the queue is otherwise empty, however often this is asked
// before it. Nothing is marked as needing pixels; the frame itself says which rectangle it
// changed.
void invalidateAll(HWND hwnd) { RedrawWindow(hwnd, nullptr, nullptr, RDW_INTERNALPAINT); }

// ---- one handler per message

LRESULT onSetCursor(window& win, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LOWORD(lParam) != HTCLIENT) return DefWindowProcW(hwnd, message, wParam, lParam);
  SetCursor(LoadCursorW(nullptr, win.u.wantsHand() ? handCursor : arrowCursor));
  return TRUE;
}

void onMinMaxInfo(window& win, LPARAM lParam) {
  auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
  SIZE least = windowSizeFor(orDefault(win.dpi), smallestClient.w, smallestClient.h);
  info->ptMinTrackSize = {least.cx, least.cy};
}

void onMouseMove(window& win, HWND hwnd, LPARAM lParam) {
  if (!win.tracking) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
    TrackMouseEvent(&track);
    win.tracking = true;
  }
  win.u.mouseMove(xOf(lParam), yOf(lParam));
}

void onButtonDown(window& win, HWND hwnd, LPARAM lParam) {
  win.u.mouseMove(xOf(lParam), yOf(lParam));
  // Captured, so the release arrives even outside the window.
  SetCapture(hwnd);
  win.u.mouseDown();
}

void onButtonUp(window& win, LPARAM lParam) {
  win.u.mouseMove(xOf(lParam), yOf(lParam));
  // Click first: releasing the capture sends WM_CAPTURECHANGED, which ends a press unclicked.
  win.u.mouseUp();
  ReleaseCapture();
}

void onKeyDown(window& win, WPARAM wParam, LPARAM lParam) {
  // AltGr arrives as Ctrl+Alt: AltGr+C is a character on some layouts, not Copy.
  if (GetKeyState(VK_MENU) < 0) return;
  bool ctrl = GetKeyState(VK_CONTROL) < 0;
  bool shift = GetKeyState(VK_SHIFT) < 0;
  bool repeat = (lParam & (1 << 30)) != 0;  // the key was already down: auto-repeat
  if (std::optional<key> k = keyOf(UINT(wParam), ctrl)) win.u.keyDown(*k, shift, repeat);
}

void onSize(window& win, HWND hwnd, WPARAM wParam) {
  // A minimised window shows nothing, so nothing ticks; the restore's paint starts what is due.
  if (wParam == SIZE_MINIMIZED) win.stopTimer();
  invalidateAll(hwnd);
}

void onDpiChanged(window& win, HWND hwnd, LPARAM lParam) {
  win.updateDPI();
  const RECT* r = reinterpret_cast<const RECT*>(lParam);
  SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
  invalidateAll(hwnd);
}

}  // namespace

window* theWindow = nullptr;

bool firstInstance() {
  // The handle stays open for the life of the process: it is what later launches find.
  CreateMutexW(nullptr, FALSE, L"Local\\VeltraniaHelper");
  if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
  if (HWND other = FindWindowW(className, nullptr)) {
    // Restoring a maximised window would shrink it: only a minimised one is restored.
    if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
    SetForegroundWindow(other);
  }
  return false;
}

SIZE windowSizeFor(std::uint32_t dpi, float w, float h) {
  float k = float(dpi) / 96;
  RECT r{0, 0, LONG(w * k), LONG(k * h)};
  AdjustWindowRectExForDpi(&r, windowStyle, FALSE, 0, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

HICON loadAppIcon(HMODULE module, int size) {
  auto icon = static_cast<HICON>(LoadImageW(module, L"APP", IMAGE_ICON, size, size, 0));
  if (!icon) icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
  return icon;
}

void window::updateDPI() {
  dpi = orDefault(GetDpiForWindow(hwnd));
  u.rescale(float(dpi) / 96);
}

void window::applyTitleBar() {
  // The frame's copy of the poll's theme flag, so the title bar matches the palette just drawn.
  bool wanted = u.isDark;
  if (darkSet && wanted == dark) return;
  dark = wanted;
  darkSet = true;
  BOOL value = wanted ? TRUE : FALSE;
  // Not there before Windows 10 1809, nor under Wine; the title bar then stays as it is.
  DwmSetWindowAttribute(hwnd, useImmersiveDarkMode, &value, sizeof value);
}

std::optional<key> keyOf(UINT vk, bool ctrl) {
  if (ctrl) return vk == 'C' ? std::optional(key::copy) : std::nullopt;
  switch (vk) {
    case VK_TAB: return key::tab;
    case VK_RETURN: return key::enter;
    case VK_SPACE: return key::space;
    case VK_ESCAPE: return key::escape;
    case VK_UP: return key::up;
    case VK_DOWN: return key::down;
    case VK_HOME: return key::home;
    case VK_END: return key::end;
    case VK_F5: return key::reload;
    default: return std::nullopt;
  }
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages sent while CreateWindowExW runs come before the window record has its handle.
  if (!theWindow || !theWindow->hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
  window& win = *theWindow;
  switch (message) {
    case WM_DESTROY:
      if (win.access) win.access->detach();
      PostQuitMessage(0);
      return 0;
    case WM_GETOBJECT:
      if (LRESULT r = win.access ? win.access->answer(wParam, lParam) : 0) return r;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_SIZE: onSize(win, hwnd, wParam); return 0;
    case WM_ACTIVATE:
      win.u.focused = LOWORD(wParam) != WA_INACTIVE;
      invalidateAll(hwnd);
      return 0;
    case WM_PAINT: win.paint(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR: return onSetCursor(win, hwnd, message, wParam, lParam);
    case WM_GETMINMAXINFO: onMinMaxInfo(win, lParam); return 0;
    case WM_MOUSEMOVE: onMouseMove(win, hwnd, lParam); return 0;
    case WM_LBUTTONDOWN: onButtonDown(win, hwnd, lParam); return 0;
    case WM_LBUTTONUP: onButtonUp(win, lParam); return 0;
    case WM_CAPTURECHANGED: win.u.captureLost(); return 0;
    case WM_TIMER: invalidateAll(hwnd); return 0;
    case WM_KEYDOWN: onKeyDown(win, wParam, lParam); return 0;
    case WM_MOUSEWHEEL: win.u.wheel(wheelPixels(GET_WHEEL_DELTA_WPARAM(wParam), win.u.scale)); return 0;
    case WM_MOUSELEAVE:
      win.tracking = false;
      win.u.mouseLeave();
      return 0;
    case WM_DPICHANGED: onDpiChanged(win, hwnd, lParam); return 0;
    case frameRequestMessage: invalidateAll(hwnd); return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void runWindow(ui& u, windowContent content) {
  theWindow = new window(u, std::move(content), systemClock());
  window& win = *theWindow;
#ifdef VELTRANIA_FRAME_RECORD
  if (std::optional<fs::path> file = frameRecordFile(); file && win.content.record) {
    win.recorder = std::make_unique<frameRecorder>(*file, win.content.record);
    u.c.textLog = &u.drawnTexts;
  }
#endif
  // The accessibility objects are handed out through COM, in this thread's apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HMODULE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wndProc;
  wc.hInstance = module;
  wc.hIcon = loadAppIcon(module, 32);
  wc.hIconSm = loadAppIcon(module, 16);
  wc.hCursor = LoadCursorW(nullptr, arrowCursor);
  wc.lpszClassName = className;  // no background brush: every pixel is painted
  RegisterClassExW(&wc);

  std::uint32_t systemDpi = orDefault(GetDpiForSystem());
  SIZE size = windowSizeFor(systemDpi, openingClient.w, openingClient.h);
  HWND hwnd = CreateWindowExW(0, className, windowTitle, windowStyle, CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy,
                              nullptr, nullptr, module, nullptr);
  if (!hwnd) ExitProcess(1);
  win.hwnd = hwnd;
  win.access = std::make_shared<accessHost>();
  win.access->hwnd = hwnd;
  win.access->u = &u;
  win.updateDPI();
  // From here on the poll and background jobs ask for frames by posting; before the window
  // existed their requests were dropped.
  u.invalidate = [&win] { win.requestFrame(); };
  win.applyTitleBar();
  ShowWindow(hwnd, SW_SHOWNORMAL);
  if (win.content.shown) win.content.shown();

  MSG msg;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // Quit or failure: the process ends here, abandoning whatever background jobs still run.
    if (got == 0 || got == -1) ExitProcess(0);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool copyText(std::string_view text) {
  if (!OpenClipboard(theWindow ? theWindow->hwnd : nullptr)) return false;
  struct closer {
    ~closer() { CloseClipboard(); }
  } close;
  EmptyClipboard();
  std::wstring units = wide(text);
  std::size_t bytes = (units.size() + 1) * sizeof(wchar_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!mem) return false;
  void* dest = GlobalLock(mem);
  if (!dest) {
    GlobalFree(mem);
    return false;
  }
  std::memcpy(dest, units.c_str(), bytes);
  GlobalUnlock(mem);
  // The clipboard owns the memory only once it has taken it.
  if (!SetClipboardData(CF_UNICODETEXT, mem)) {
    GlobalFree(mem);
    return false;
  }
  return true;
}

}  // namespace veltrania
