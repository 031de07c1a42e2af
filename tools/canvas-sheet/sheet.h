// A sheet of everything the canvas draws, side by side in the light and the dark palette, for a
// person to look at: shapes, gradients, clipping, transforms, shadows at several blurs and fades,
// the eight icons, and Chinese and Latin text in both formats.
#pragma once

#include "canvas/canvas.h"

namespace veltrania {

constexpr int sheetWidth = 1280;
constexpr int sheetHeight = 900;

// Draws the whole sheet; the canvas must be inside a frame on a sheetWidth × sheetHeight target.
void drawSheet(canvas& c);

}  // namespace veltrania
