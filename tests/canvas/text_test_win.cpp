// Text through GDI+ with the fonts the Wine prefix maps: what is measured is where the ink goes,
// one-line labels end in an ellipsis inside their box, wrapped text shows whole lines only.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "canvas/canvas.h"
#include "tests/canvas/surface.h"

namespace veltrania {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using testing::frame;
using testing::surface;

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Bounds of every pixel that is not white; W = 0 when there is none.
struct ink {
  int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;
  bool any() const { return x2 >= 0; }
};

ink inkIn(const surface& s, int x, int y, int w, int h) {
  ink out;
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) {
      if (s.rgb(i, j) == 0xFFFFFF) continue;
      out.x1 = std::min(out.x1, i), out.x2 = std::max(out.x2, i);
      out.y1 = std::min(out.y1, j), out.y2 = std::max(out.y2, j);
    }
  }
  return out;
}

ink inkAll(const surface& s) { return inkIn(s, 0, 0, s.width, s.height); }

TEST(CanvasText, FontsResolveAndInkStaysInTheMeasuredBox) {
  surface s(400, 120);
  ASSERT_NE(interfaceFamily(), nullptr) << "no interface font (the Wine prefix maps them)";
  ASSERT_NE(monoFamily(), nullptr);
  canvas c = newCanvas();
  struct {
    std::string text;
    bool bold, mono;
    float size;
  } cases[] = {{"Veltrania 助手", true, false, 18},
               {"安装 Codex 并接入中转", false, false, 13},
               {"ABCD-EFGH", false, true, 15.5f}};
  for (auto& k : cases) {
    s.fill(0xFFFFFFFF);
    sizeF m;
    {
      frame f(c, s);
      m = c.measure(k.text, k.bold, k.mono, k.size, 0);
      c.text(k.text, k.bold, k.mono, 0xFF000000, 1, 20, 30, m.W + 1, m.H + 1, k.size);
    }
    EXPECT_GT(m.W, k.size * 3) << k.text;
    EXPECT_GT(m.H, k.size) << k.text;
    ink got = inkAll(s);
    ASSERT_TRUE(got.any()) << k.text;
    // Within the box, give or take the one pixel that anti-aliasing bleeds over its edge.
    EXPECT_GE(got.x1, 20 - 1) << k.text;
    EXPECT_GE(got.y1, 30 - 1) << k.text;
    EXPECT_LE(got.x2, 20 + m.W + 1) << k.text;
    EXPECT_LE(got.y2, 30 + m.H + 1) << k.text;
    // Nothing was cut: the ink runs to near the measured right edge.
    EXPECT_GT(got.x2, 20 + m.W - k.size) << k.text;
  }
}

TEST(CanvasText, EmptyTextMeasuresOneLineAndDrawsNothing) {
  surface s(100, 60);
  canvas c = newCanvas();
  frame f(c, s);
  sizeF empty = c.measure("", false, false, 13, 0);
  EXPECT_EQ(empty.W, 0);
  EXPECT_EQ(empty.H, c.measure("Ag", false, false, 13, 0).H);
  c.text("", false, false, 0xFF000000, 1, 0, 0, 100, 60, 13);
  c.text("Ag", false, false, 0xFF000000, 1, 0, 0, 0, 60, 13);
  c.end();
  EXPECT_FALSE(inkAll(s).any());
  c.begin(s.dc(), 1);
}

TEST(CanvasText, OneLineLabelIsCutInsideItsBoxWithAnEllipsis) {
  surface s(300, 60);
  canvas c = newCanvas();
  const std::string label = "HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH";
  sizeF m;
  {
    frame f(c, s);
    m = c.measure(label, false, false, 14, 0);
    ASSERT_GT(m.W, 200);
    c.text(label, false, false, 0xFF000000, 1, 10, 10, 120, m.H + 1, 14);
  }
  ink got = inkAll(s);
  ASSERT_TRUE(got.any());
  EXPECT_GE(got.x1, 10);
  EXPECT_LE(got.x2, 130);
  EXPECT_GT(got.x2, 100);

  // GDI+ is asked for the ellipsis character...
  StringTrimming trimming{};
  INT flags = 0;
  GdipGetStringFormatTrimming(reinterpret_cast<GpStringFormat*>(c.fmt[1]), &trimming);
  GdipGetStringFormatFlags(reinterpret_cast<GpStringFormat*>(c.fmt[1]), &flags);
  EXPECT_EQ(trimming, StringTrimmingEllipsisCharacter);
  EXPECT_EQ(flags, 0x1800);
  // ...and Windows draws it: the last columns of ink are dots on the baseline, not an H's
  // full-height stems. Wine's GDI+ cuts at the last whole character without one.
  if (underWine()) return;
  ink tail = inkIn(s, got.x2 - 2, 0, 3, 60);
  ink stems = inkIn(s, got.x1, 0, 3, 60);
  EXPECT_LT(tail.y2 - tail.y1, (stems.y2 - stems.y1) / 2);
  EXPECT_NEAR(tail.y2, stems.y2, 2);
}

TEST(CanvasText, WrappedTextShowsOnlyWholeLines) {
  surface s(200, 200);
  canvas c = newCanvas();
  const std::string para = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  sizeF all, line;
  {
    frame f(c, s);
    all = c.measure(para, false, false, 14, 100);
    line = c.measure("一", false, false, 14, 0);
    ASSERT_GE(all.H, 2.5f * line.H);
    // Room for one and a half lines: the second line must not show in part.
    c.text(para, false, false, 0xFF000000, 0, 10, 10, 101, line.H * 1.5f, 14);
  }
  ink got = inkAll(s);
  ASSERT_TRUE(got.any());
  EXPECT_LE(got.y2, 10 + line.H);
  EXPECT_LE(got.x2, 111);

  s.fill(0xFFFFFFFF);
  {
    frame f(c, s);
    c.text(para, false, false, 0xFF000000, 0, 10, 10, 101, all.H + 1, 14);
  }
  got = inkAll(s);
  EXPECT_GT(got.y2, 10 + all.H - line.H);  // every line shows when the box is as measured
  EXPECT_LE(got.y2, 10 + all.H + 1);
}

}  // namespace
}  // namespace veltrania
