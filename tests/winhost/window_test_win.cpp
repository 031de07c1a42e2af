// The window procedure with a real window of the test's own: the mouse press and its capture,
// minimising, and the back buffer when memory runs short.
#include <gtest/gtest.h>

#include "tests/canvas/surface.h"
#include "winhost/window_win.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;

constexpr int clientW = 400, clientH = 300;

class Window : public ::testing::Test {
 protected:
  testing::surface target{clientW, clientH};
  ui u{newCanvas()};
  window win{u, windowContent{}, systemClock()};
  // What the frames draw, at the top of an unscrolled page.
  std::function<void()> content;
  HWND hwnd = nullptr;

  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VeltraniaWindowTest";
    RegisterClassExW(&wc);  // fails harmlessly for every test after the first
    // A row reaching past the window's right edge, as a wide element of a scrolled page might.
    content = [this] { u.area("row", 0, 20, 2000, 60, true); };
    theWindow = &win;
    hwnd = CreateWindowExW(0, L"VeltraniaWindowTest", L"test", WS_OVERLAPPEDWINDOW, 0, 0, 600, 500, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(hwnd, nullptr);
    win.hwnd = hwnd;
    u.w = clientW;
    u.h = clientH;
    drawFrame();
  }
  void TearDown() override {
    DestroyWindow(hwnd);
    theWindow = nullptr;
  }
  void drawFrame() {
    testing::frame f(u.c, target);
    u.beginFrame(timePoint(1s) + 16ms * ++frames);
    u.beginPage();
    content();
    u.endPage(80);
    u.endFrame();
  }
  void send(UINT message, WPARAM wParam, int x, int y) { SendMessageW(hwnd, message, wParam, MAKELPARAM(x, y)); }
  int frames = 0;
};

TEST_F(Window, PressAndReleaseClickOnlyInsideTheClientAreaWhileTheCaptureLasts) {
  send(WM_LBUTTONDOWN, MK_LBUTTON, 100, 40);
  EXPECT_TRUE(u.pressed("row"));
  send(WM_LBUTTONUP, 0, 100, 40);
  EXPECT_EQ(u.click, "row") << "releasing the capture does not cancel the click it ends";
  drawFrame();

  // Released past the window's right edge, over the part of the row no one can see.
  send(WM_LBUTTONDOWN, MK_LBUTTON, 100, 40);
  send(WM_MOUSEMOVE, MK_LBUTTON, clientW + 50, 40);
  EXPECT_EQ(u.hot, "") << "nothing is hot outside the window";
  send(WM_LBUTTONUP, 0, clientW + 50, 40);
  EXPECT_EQ(u.click, "");
  drawFrame();

  // Another window takes the mouse in the middle of a press.
  send(WM_LBUTTONDOWN, MK_LBUTTON, 100, 40);
  SendMessageW(hwnd, WM_CAPTURECHANGED, 0, 0);
  EXPECT_FALSE(u.pressed("row")) << "no longer drawn pressed";
  EXPECT_FALSE(u.down);
  send(WM_LBUTTONUP, 0, 100, 40);
  EXPECT_EQ(u.click, "");
}

TEST_F(Window, KeysReachTheFocusWithTheirModifiers) {
  content = [this] {
    u.target("one", 10, 10, 100, 40, 8);
    u.target("two", 120, 10, 100, 40, 8);
  };
  drawFrame();
  auto key = [&](WPARAM vk, bool repeat = false) {
    SendMessageW(hwnd, WM_KEYDOWN, vk, repeat ? LPARAM(1) << 30 | 1 : 1);
    drawFrame();
  };
  auto hold = [](int vk, bool down) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[vk] = down ? 0x80 : 0;
    SetKeyboardState(keys);
  };
  key(VK_TAB);
  EXPECT_EQ(u.focus, "one");
  hold(VK_SHIFT, true);
  key(VK_TAB);
  hold(VK_SHIFT, false);
  EXPECT_EQ(u.focus, "two") << "Shift+Tab goes back, round the end";
  key(VK_RETURN, true);
  EXPECT_EQ(u.click, "") << "a held key's repeat";
  SendMessageW(hwnd, WM_KEYDOWN, VK_SPACE, 1);
  EXPECT_EQ(u.click, "two");
  drawFrame();

  hold(VK_CONTROL, true);
  SendMessageW(hwnd, WM_KEYDOWN, 'C', 1);
  EXPECT_EQ(u.command, "copy");
  SendMessageW(hwnd, WM_KEYDOWN, VK_TAB, 1);
  EXPECT_EQ(u.focus, "two") << "Ctrl+Tab is not Tab";
  drawFrame();
  hold(VK_MENU, true);
  SendMessageW(hwnd, WM_KEYDOWN, 'C', 1);
  hold(VK_MENU, false);
  hold(VK_CONTROL, false);
  EXPECT_EQ(u.command, "") << "AltGr+C is a character, not Copy";
  SendMessageW(hwnd, WM_KEYDOWN, 'C', 1);
  SendMessageW(hwnd, WM_KEYDOWN, VK_F4, 1);
  EXPECT_EQ(u.command, "") << "C alone, F4: nothing";
  SendMessageW(hwnd, WM_KEYDOWN, VK_F5, 1);
  EXPECT_EQ(u.command, "reload");
}

TEST_F(Window, MinimisingStopsTheFrameTimer) {
  u.animating = true;  // a hover still fading when the window goes down
  win.schedule();
  ASSERT_EQ(win.timerMs, 15u);
  SendMessageW(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(win.timerMs, 0u);
  EXPECT_FALSE(KillTimer(hwnd, frameTimerId)) << "no timer was left running";
}

TEST_F(Window, ABackBufferThatCannotBeMadeKeepsTheOldOne) {
  ASSERT_TRUE(win.ensureBackBuffer(100, 80));
  HBITMAP old = win.backBmp;
  win.makeDib = [](HDC, int, int, void**) -> HBITMAP { return nullptr; };
  EXPECT_FALSE(win.ensureBackBuffer(200, 160));
  EXPECT_EQ(win.backBmp, old);
  EXPECT_EQ(win.backW, 100);
  EXPECT_EQ(win.backH, 80);
  BITMAP info{};
  EXPECT_NE(GetObjectW(old, sizeof info, &info), 0) << "still a live bitmap";
  EXPECT_EQ(GetCurrentObject(win.backDC, OBJ_BITMAP), old) << "and still the one drawn into";

  win.makeDib = topDownDib;
  EXPECT_TRUE(win.ensureBackBuffer(200, 160)) << "the next paint tries again";
  EXPECT_EQ(win.backW, 200);
  EXPECT_NE(win.backBits, nullptr);
}

}  // namespace
}  // namespace veltrania
