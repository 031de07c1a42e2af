// The sheets that scripts/test keeps for a person to look at: each program draws into a 32-bit
// DIB, as the window's back buffer is drawn, and saves it with GDI+'s PNG encoder.
#pragma once

#include <functional>

#include "canvas/canvas.h"

namespace veltrania {

// For a sheet program's main: starts the graphics (GDI+, fonts), makes a width × height surface,
// lets `draw` paint it and writes it to the PNG file named by the one command-line argument.
// Returns the exit code; says on stderr what went wrong.
int writePicture(const char* program, int width, int height, const std::function<void(deviceContext)>& draw);

}  // namespace veltrania
