// Whole frames through GDI+ into a 32-bit DIB, as the window's back buffer gets them: the
// backdrop covers every pixel and the sections draw on it, in both palettes.
#include <gtest/gtest.h>

#include "tests/uikit/harness.h"

namespace veltrania {
namespace {

using namespace std::chrono_literals;
using testing::uiHarness;

TEST(FramePixels, BackdropUnderTheSectionsInBothPalettes) {
  for (bool dark : {false, true}) {
    uiHarness h(1, 1000, 780, true);
    h.h = 780;
    h.dark = dark;
    h.sections.steps = [&](float x, float y, float w) {
      h.u.card(x, y, w, 84, 24);
      return 84.0f;
    };
    h.run(1s);
    const theme& t = dark ? darkTheme : lightTheme;
    // The bottom left corner is far from both tints: the base colour.
    EXPECT_EQ(h.target().rgb(2, 777), t.bg & 0xFFFFFF) << dark;
    // Inside the steps card (x 40, y 88, 920 wide).
    EXPECT_EQ(h.target().rgb(500, 130), t.surface & 0xFFFFFF) << dark;
  }
}

}  // namespace
}  // namespace veltrania
