// The real window: the app harness drawing the screens' frames.
#pragma once

#include "screens/screens.h"
#include "tests/app/harness.h"

namespace veltrania::testing {

class screenHarness : public appHarness {
 public:
  explicit screenHarness(float scale = 1, int width = 1000, int height = 780, bool keepPixels = false)
      : appHarness(scale, width, height, keepPixels) {
    draw = [this](timePoint now) { windowFrame(a, now); };
  }
};

}  // namespace veltrania::testing
