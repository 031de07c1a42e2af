/*
 * Tests copyText against the real Windows clipboard. The first test round-trips plain, non-ASCII,
 * emoji and empty text through clipboardText, which reads CF_UNICODETEXT back as UTF-8. The second
 * has another thread's window hold the clipboard open, so copyText must return false until that
 * hold is released.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/utf.h"
#include "tests/support/wait.h"
#include "winhost/window_win.h"

namespace veltrania {
namespace {

std::string clipboardText() {
  if (!OpenClipboard(nullptr)) return "(cannot open)";
  std::string out;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      out = narrow(p);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

TEST(Clipboard, CopiesUnicodeText) {
  for (std::string text : {"WDJB-MJHT", "代码 ABCD-1234 ’s 😀", ""}) {
    ASSERT_TRUE(copyText(text)) << text;
    EXPECT_EQ(clipboardText(), text);
  }
}

TEST(Clipboard, BusyClipboardIsReported) {
  // Another program's window holding the clipboard open keeps everyone else out.
  testing::gate opened, done;
  bool held = false;
  std::thread holder([&] {
    HWND own = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    held = OpenClipboard(own);
    opened.open();
    done.wait();
    if (held) CloseClipboard();
    DestroyWindow(own);
  });
  // Waits until the holder has tried OpenClipboard, so held is set before copyText competes with
  // it.
  opened.wait();
  ASSERT_TRUE(held);
  EXPECT_FALSE(copyText("ABCD"));
  done.open();
  holder.join();
  EXPECT_TRUE(copyText("ABCD"));
  EXPECT_EQ(clipboardText(), "ABCD");
}

}  // namespace
}  // namespace veltrania
