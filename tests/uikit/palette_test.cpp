// The two colour sets, slot by slot. Every themed colour on screen comes from them, so a slip in
// one value changes the whole window; the sheets and the window pictures take them from here too.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "uikit/theme.h"

namespace veltrania {
namespace {

std::string hex(argb c) {
  std::ostringstream out;
  out << "0x" << std::uppercase << std::hex << std::setw(8) << std::setfill('0') << c;
  return out.str();
}

TEST(Palette, EverySlotInBothThemes) {
  EXPECT_FALSE(lightTheme.darkMode);
  EXPECT_TRUE(darkTheme.darkMode);
  struct slot {
    const char* name;
    argb theme::*field;
    argb light, dark;
  } slots[] = {
      {"bg", &theme::bg, 0xFFEEF1F6, 0xFF1C1C1E},
      {"surface", &theme::surface, 0xFFFFFFFF, 0xFF2C2C2E},
      {"textMain", &theme::textMain, 0xFF1E293B, 0xFFF5F5F7},
      {"textSub", &theme::textSub, 0xFF64748B, 0xFFA1A1AA},
      {"textFaint", &theme::textFaint, 0xFF94A3B8, 0xFF71717A},
      {"inset", &theme::inset, 0xFFF1F4F8, 0xFF232325},
      {"stepIdle", &theme::stepIdle, 0xFFDDE1E7, 0xFF18181A},
      {"raisedEdge", &theme::raisedEdge, 0x140F172A, 0x12FFFFFF},
      {"raisedFace", &theme::raisedFace, 0xFFFFFFFF, 0xFF3A3A3C},
      {"accent", &theme::accent, 0xFF6366F1, 0xFF7C83F5},
      {"accentText", &theme::accentText, 0xFF4F46E5, 0xFFA5B4FC},
      {"accentSoft", &theme::accentSoft, 0x1A6366F1, 0x297C83F5},
      {"ok", &theme::ok, 0xFF10B981, 0xFF30D158},
      {"okSoft", &theme::okSoft, 0x2410B981, 0x2930D158},
      {"danger", &theme::danger, 0xFFE11D48, 0xFFFF453A},
      {"shade", &theme::shade, 0x170F172A, 0x73000000},
      {"accentGlow", &theme::accentGlow, 0x526366F1, 0x667C83F5},
      {"bgTintA", &theme::bgTintA, 0x296366F1, 0x2E6366F1},
      {"bgTintB", &theme::bgTintB, 0x1AEC4899, 0x14EC4899},
  };
  // The record is the flag and these slots and nothing else: a slot added without a row here
  // changes its size.
  EXPECT_EQ(sizeof(theme), sizeof(argb) * (1 + std::size(slots)));
  for (const slot& s : slots) {
    EXPECT_EQ(hex(lightTheme.*s.field), hex(s.light)) << "light " << s.name;
    EXPECT_EQ(hex(darkTheme.*s.field), hex(s.dark)) << "dark " << s.name;
  }
}

}  // namespace
}  // namespace veltrania
