// The window host's decisions that need no window: what the window shows as the host sees it,
// the frame timer's period, the wheel's step, the window's sizes, and the frame record of
// development builds. The Win32 side is in window_win.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/files.h"
#include "uikit/ui.h"

namespace veltrania {

// What the window shows, as the window host sees it; the program's entry puts it together.
struct windowContent {
  // Draws one whole frame at `now` into the toolkit's canvas, which the paint has begun.
  std::function<void(timePoint now)> frame;
  // The development build's frame record after frame `frameNo`; empty for none.
  std::function<std::string(std::uint64_t frameNo, std::uint32_t timerMs)> record;
  // Called once the window exists and takes frame requests: what runs beside it may start.
  std::function<void()> shown;
};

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

// Development builds write, after each frame, the content's record to the file that
// VELTRANIA_FRAME_RECORD names, replacing the previous one whole so that a reader never sees half
// a record.
class frameRecorder {
 public:
  using recordFn = std::function<std::string(std::uint64_t frameNo, std::uint32_t timerMs)>;
  frameRecorder(fs::path file, recordFn record) : file_(std::move(file)), record_(std::move(record)) {}
  void write(std::uint32_t timerMs);
  std::uint64_t frames() const { return frames_; }

 private:
  fs::path file_;
  recordFn record_;
  std::uint64_t frames_ = 0;
};

// The record's file from the environment; none when the variable is unset or empty.
std::optional<fs::path> frameRecordFile();

}  // namespace veltrania
