// The release a user downloads, started under Wine: its window opens at its size and is painted,
// and it keeps no frame record whatever the environment asks. scripts/test builds the release
// (windows-release preset) and runs this with VELTRANIA_RELEASE_EXE naming its exe.
#include "tests/winhost/program_win.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST(Release, StartsAndShowsItsWindow) {
  std::optional<std::string> exe = envVar("VELTRANIA_RELEASE_EXE");
  ASSERT_TRUE(exe && !exe->empty()) << "VELTRANIA_RELEASE_EXE names the release exe";
  ASSERT_TRUE(fs::exists(pathOf(*exe))) << *exe;
  if (!underWine()) GTEST_SKIP() << "changes the theme of the user running it";
  sandbox box;
  box.useFakePowershell(json::object());
  fs::path record = box.root / "frame.json";
  box.setEnv("VELTRANIA_FRAME_RECORD", pathText(record));
  setDword(personalize, L"AppsUseLightTheme", 1);

  helper app(pathOf(*exe));
  ASSERT_TRUE(app.started);
  HWND w = app.window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindowVisible(w));
  SIZE size = clientSize(w);
  EXPECT_EQ(size.cx, 1000);
  EXPECT_EQ(size.cy, 780);
  // Painted: the page's backdrop at the bottom left, as the development build draws it.
  shot s;
  EXPECT_TRUE(eventually([&] {
    s = capture(w);
    return s.w == 1000 && s.at(2, 777) == 0xEEF1F6;
  })) << std::hex << s.at(2, 777);
  // And the page on it once its entrance has played: the title's dark letters beside the logo.
  auto titleDrawn = [&] {
    s = capture(w);
    int dark = 0;
    for (int y = 26; y < 52 && s.w == 1000; ++y) {
      for (int x = 90; x < 230; ++x) {
        std::uint32_t p = s.at(x, y);
        dark += ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) < 3 * 90;
      }
    }
    return dark > 50;
  };
  EXPECT_TRUE(eventually(titleDrawn, 10s)) << "the page's title is drawn";
  keep(s, "window-release.png");
  EXPECT_FALSE(fs::exists(record)) << "a release keeps no frame record";

  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.exitCode(), 0u);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme");
}

}  // namespace
}  // namespace veltrania
