// The one kind of bitmap the window, the canvas's cached bitmaps and the sheet programs draw into:
// a top-down 32-bit DIB section whose pixels the program can reach.
#pragma once

#include <windows.h>

namespace veltrania {

// Null when it cannot be made; `bits` then stays as it was. Its pixels start out zero
// (transparent black).
HBITMAP topDownDib(HDC dc, int width, int height, void** bits);

}  // namespace veltrania
