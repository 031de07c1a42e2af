/*
 * Gives the surface no pixels: dc() is null, reads return 0 or false, and fill does nothing.
 */
#include "tests/canvas/surface.h"

namespace veltrania::testing {

struct surface::impl {};

surface::surface(int w, int h, argb) : width(w), height(h) {
  // The static's initializer runs initGraphics once per process, at the first surface made.
  static const bool ready = (initGraphics(), true);
  (void)ready;
}
surface::~surface() = default;
deviceContext surface::dc() const { return nullptr; }
void surface::fill(argb) {}
argb surface::rgb(int, int) const { return 0; }
bool surface::all(int, int, int, int, argb) const { return false; }

}  // namespace veltrania::testing
