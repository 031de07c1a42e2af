// An off-screen target for drawing tests: a 32-bit top-down DIB section on Windows, whose pixels
// the tests read back; on the native build only a stand-in, since the recording backend needs no
// device context. Making one starts GDI+ and loads the fonts the first time.
#pragma once

#include <memory>

#include "canvas/canvas.h"

namespace veltrania::testing {

class surface {
 public:
  surface(int width, int height, argb background = 0xFFFFFFFF);
  ~surface();
  surface(const surface&) = delete;
  surface& operator=(const surface&) = delete;

  deviceContext dc() const;
  void fill(argb c);
  // The pixel as 0xRRGGBB (the DIB's alpha byte is left out: GDI+ does not keep it on a DC).
  argb rgb(int x, int y) const;
  // True when every pixel of the rectangle is `c` (0xRRGGBB).
  bool all(int x, int y, int w, int h, argb c) const;
  const int width, height;

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

// A canvas drawing one frame on `s` at `scale` for the lifetime of the object.
struct frame {
  frame(canvas& c, const surface& s, float scale = 1) : c(c) { c.begin(s.dc(), scale); }
  ~frame() { c.end(); }
  canvas& c;
};

}  // namespace veltrania::testing
