#include "winhost/host.h"

#include "core/env.h"

namespace veltrania {

std::uint32_t framePeriod(bool animating, bool decor, bool focused) {
  if (animating) return 15;
  if (decor && focused) return 33;
  return 0;
}

float wheelPixels(int delta, float scale) { return float(delta) / 120 * scale * 80; }

void frameRecorder::write(std::uint32_t timerMs) {
  ++frames_;
  // A reader holding the file open may make one replacement fail; the next frame writes again,
  // so the frame is not held up by retries.
  replaceFile(file_, record_(frames_, timerMs) + "\n", [] {});
}

std::optional<fs::path> frameRecordFile() {
  std::optional<std::string> v = envVar("VELTRANIA_FRAME_RECORD");
  if (!v || v->empty()) return std::nullopt;
  return pathOf(*v);
}

}  // namespace veltrania
