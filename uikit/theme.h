// The helper's two colour sets. Every themed colour on screen comes from one of these slots; the
// frame picks the set from the Windows app theme.
#pragma once

#include "canvas/canvas.h"

namespace veltrania {

struct theme {
  bool darkMode = false;  // enables the dark-only touches of cards, wells and the picker
  argb bg = 0;            // backdrop base; toast text
  argb surface = 0;       // cards, the user chip, the picker sheet
  argb textMain = 0;      // primary text; select-button label; toast background
  argb textSub = 0;       // secondary text; ghost label at rest; scrollbar thumb
  argb textFaint = 0;     // tertiary text; select-button chevron
  argb inset = 0;         // well fill
  argb stepIdle = 0;      // marker of a pending step
  argb raisedEdge = 0;    // outer edge of a raised tile
  argb raisedFace = 0;    // face of a raised tile
  argb accent = 0;        // primary buttons, progress, tags, the current step
  argb accentText = 0;    // accent-coloured text and icons
  argb accentSoft = 0;    // translucent accent tint
  argb ok = 0;            // success green
  argb okSoft = 0;        // translucent success tint
  argb danger = 0;        // error text
  argb shade = 0;         // soft shadow of cards and tiles
  argb accentGlow = 0;    // coloured shadow of accent elements
  argb bgTintA = 0;       // first radial tint of the backdrop
  argb bgTintB = 0;       // second radial tint of the backdrop
};

extern const theme lightTheme;
extern const theme darkTheme;

}  // namespace veltrania
