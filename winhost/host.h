// The window host's decisions that need no window: the frame timer's period, the wheel's step,
// the window's sizes, and the frame record of development builds. The Win32 side is in
// window_win.h.
#pragma once

#include <cstdint>
#include <optional>

#include "core/files.h"
#include "uikit/ui.h"

namespace veltrania {

// Client sizes in logical pixels: the window opens at the first and cannot shrink below the second.
struct logicalSize {
  float w = 0, h = 0;
};
constexpr logicalSize openingClient{1000, 780};
constexpr logicalSize smallestClient{680, 560};

// The frame timer after a frame: 15 ms while anything moves, 33 ms while only ambient decoration
// moves in the active window, none otherwise (frames then come only on request).
std::uint32_t framePeriod(bool animating, bool decor, bool focused);

// A wheel turn in device pixels: one notch (120) is 80 logical pixels, positive away from the user.
float wheelPixels(int delta, float scale);

// Development builds write, after each frame, the record of uikit's `frameRecord` to the file
// that VELTRANIA_FRAME_RECORD names, replacing the previous one whole so that a reader never sees
// half a record.
class frameRecorder {
 public:
  explicit frameRecorder(fs::path file) : file_(std::move(file)) {}
  void write(const ui& u, std::uint32_t timerMs);
  std::uint64_t frames() const { return frames_; }

 private:
  fs::path file_;
  std::uint64_t frames_ = 0;
};

// The record's file from the environment; none when the variable is unset or empty.
std::optional<fs::path> frameRecordFile();

}  // namespace veltrania
