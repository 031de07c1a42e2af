/*
 * Defines the two colour sets as ARGB values, alpha in the top byte; ui::palette picks one by the
 * frame's isDark. Slots with a low alpha, such as accentSoft and shade, are blended over what lies
 * beneath rather than drawn opaque. Both sets name every slot with designated initialisers, which
 * C++20 requires to follow the struct's declaration order.
 */
#include "uikit/theme.h"

namespace veltrania {

const theme lightTheme{
    .darkMode = false,
    .bg = 0xFFEEF1F6,
    .surface = 0xFFFFFFFF,
    .textMain = 0xFF1E293B,
    .textSub = 0xFF64748B,
    .textFaint = 0xFF94A3B8,
    .inset = 0xFFF1F4F8,
    .stepIdle = 0xFFDDE1E7,
    .raisedEdge = 0x140F172A,
    .raisedFace = 0xFFFFFFFF,
    .accent = 0xFF6366F1,
    .accentText = 0xFF4F46E5,
    .accentSoft = 0x1A6366F1,
    .ok = 0xFF10B981,
    .okSoft = 0x2410B981,
    .danger = 0xFFE11D48,
    .shade = 0x170F172A,
    .accentGlow = 0x526366F1,
    .bgTintA = 0x296366F1,
    .bgTintB = 0x1AEC4899,
};

const theme darkTheme{
    .darkMode = true,
    .bg = 0xFF1C1C1E,
    .surface = 0xFF2C2C2E,
    .textMain = 0xFFF5F5F7,
    .textSub = 0xFFA1A1AA,
    .textFaint = 0xFF71717A,
    .inset = 0xFF232325,
    .stepIdle = 0xFF18181A,
    .raisedEdge = 0x12FFFFFF,
    .raisedFace = 0xFF3A3A3C,
    .accent = 0xFF7C83F5,
    .accentText = 0xFFA5B4FC,
    .accentSoft = 0x297C83F5,
    .ok = 0xFF30D158,
    .okSoft = 0x2930D158,
    .danger = 0xFFFF453A,
    .shade = 0x73000000,
    .accentGlow = 0x667C83F5,
    .bgTintA = 0x2E6366F1,
    .bgTintB = 0x14EC4899,
};

}  // namespace veltrania
