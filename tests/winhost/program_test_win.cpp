// The real program, end to end under Wine: veltrania-helper.exe is started as a user would start
// it, found by its window class, measured, resized, themed, launched twice, and photographed. What
// the window shows is read from its frame record (a development build writes one when
// VELTRANIA_FRAME_RECORD names a file) and from the screen.
//
// These tests change the prefix's theme and DPI, so ctest runs them in a Wine prefix and on a
// virtual screen of their own (tests/winhost/ui-session); on Windows itself they are skipped
// rather than touch the user's settings.
#include "tests/winhost/program_win.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using namespace testing;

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

  // The entrance keeps the 15 ms timer going; once everything has settled only the active step's
  // halo moves, at the slower ambient rate.
  EXPECT_TRUE(frameWhere([](const json& f) {
    return f.value("timerMs", -1) == 33 && !f.value("animating", true) && f.value("decor", false);
  }));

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
  ASSERT_TRUE(frameWhere([](const json& f) { return f.contains("dark") && !f["dark"] && !f.value("animating", true); }));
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

  // A maximised window stays maximised.
  ShowWindow(w, SW_MAXIMIZE);
  ASSERT_TRUE(eventually([&] { return IsZoomed(w) != 0; }));
  helper third;
  ASSERT_TRUE(third.started);
  EXPECT_EQ(third.exitCode(), 0u);
  EXPECT_TRUE(IsZoomed(w));
  EXPECT_EQ(helperWindows().size(), 1u);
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
  // The install button: 220 logical pixels at the panel's right while wide; the whole inner width
  // (the page less its 16 margins, the card less its 28) once the window is narrower than 720.
  EXPECT_TRUE(frameWhere([](const json& f) { return hitIn(f, "install") && (*hitIn(f, "install"))["w"] == 330; }));
  SetWindowPos(w, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
  size = clientSize(w);
  EXPECT_EQ(size.cx, 1020);
  EXPECT_EQ(size.cy, 840);
  EXPECT_TRUE(frameWhere([](const json& f) {
    return f.value("w", 0.0) == 1020 && hitIn(f, "install") && (*hitIn(f, "install"))["w"] == 1020 - 48 - 84;
  }));
  keep(capture(w), "window-144dpi-narrow.png");
  SetWindowPos(w, nullptr, 0, 0, 1600, 1300, SWP_NOMOVE | SWP_NOZORDER);
  shot big;
  EXPECT_TRUE(eventually([&] {
    big = capture(w);
    return big.w > 1020 && big.at(2, big.h - 3) == 0xEEF1F6;
  }));
  keep(big, "window-144dpi-wide.png");
}

}  // namespace
}  // namespace veltrania
