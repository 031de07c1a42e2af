// On the recording backend, which makes an object wherever GDI+ would: the drawing backend's
// objects that a warm frame makes, and the frames an idle window draws in a minute (frame time
// moved by hand, the frame timer's own rule deciding when the next frame comes).
#include "bench/bench.h"
#include "canvas/recording.h"
#include "winhost/host.h"

namespace veltrania::bench {
namespace {

std::string yesNo(bool b) { return b ? "yes" : "no"; }

constexpr const char* kinds[] = {"graphics", "brush", "pen", "path", "font", "format", "family", "bitmap", "dib", "shade"};

long createdNow() {
  long n = 0;
  for (const char* k : kinds) n += recording::created(k);
  return n;
}

// A minute of the window left alone, with the frame timer's own rule deciding when the next frame
// comes: `moved` counts frames in which more than ambient decoration moved.
struct idleMinute {
  int frames = 0, moved = 0;
};
idleMinute idle(const scene& sc, bool focused) {
  stage s(1000, 780, 1, false);
  sc.setup(s.a);
  s.settle();
  s.u.focused = focused;
  s.frame();  // the activation's frame
  idleMinute m;
  std::chrono::milliseconds elapsed{};
  for (;;) {
    std::uint32_t period = framePeriod(s.u.animating, s.u.decor, s.u.focused);
    if (period == 0) break;
    elapsed += std::chrono::milliseconds(period);
    if (elapsed > 60s) break;
    s.frame(std::chrono::milliseconds(period));
    ++m.frames;
    if (s.u.animating) ++m.moved;
  }
  return m;
}

void idleFrames() {
  emitTable("Idle: frames per minute with nothing changing (frame timer, time moved by hand)");
  for (const scene& sc : scenes()) {
    for (bool focused : {true, false}) {
      std::vector<double> frames;
      int moved = 0;
      for (int r = 0; r < 3; ++r) {
        idleMinute m = idle(sc, focused);
        frames.push_back(m.frames);
        moved += m.moved;
      }
      std::string what = sc.name + (focused ? ", focused" : ", unfocused");
      if (focused) {
        emit({"frames per minute: " + what, frames, "", "only the active step's halo (≤ 1819, nothing else moving)",
              yesNo(moved == 0 && quantile(frames, 1) <= 60000 / 33 + 1), 0});
      } else {
        emit({"frames per minute: " + what, frames, "", "0", yesNo(quantile(frames, 1) == 0), 0});
      }
    }
  }
}

// Bitmaps of shadows and texts made per frame while the 60-key account glides to its end and back
// (40 wheel notches each way, then the glide settles). No goal: a text under a moving scroll takes
// up to four quarter-pixel places, each a bitmap of its own, and a pass over 60 keys holds more
// texts than the cache keeps.
void glides() {
  emitTable("Bitmaps made per frame while the 60-key account scrolls to its end and back (recording backend)",
            "Passes");
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    stage s(int(1000 * scale), int(780 * scale), scale, false);
    accountWith(60).setup(s.a);
    s.settle();
    std::vector<double> perFrame;
    for (int pass = 0; pass < 3; ++pass) {
      long before = recording::created("shade");
      int frames = 0;
      for (float dir : {-1.0f, 1.0f}) {
        for (int notch = 0; notch < 40; ++notch, ++frames) {
          s.u.wheel(dir * wheelPixels(120, scale));
          s.frame();
          recording::clear();
        }
        for (int i = 0; i < 40; ++i, ++frames) s.frame();
        recording::clear();
      }
      perFrame.push_back(double(recording::created("shade") - before) / frames);
    }
    char name[64];
    std::snprintf(name, sizeof name, "bitmaps per frame: account, 60 keys, at %d %%", int(scale * 100));
    emit({name, perFrame, "", "", "", 1});
  }
}

}  // namespace
}  // namespace veltrania::bench

int main() {
  using namespace veltrania::bench;
  using namespace veltrania;
  emitTable("GDI+ objects made per warm frame (recording backend, 1000 × 780)", "Frames");
  for (const scene& sc : scenes()) {
    stage s(1000, 780, 1, false);
    sc.setup(s.a);
    s.settle();
    std::vector<double> counts;
    std::map<std::string, long> byKind;
    for (int i = 0; i < 60; ++i) {
      std::map<std::string, long> before;
      for (const char* k : kinds) before[k] = recording::created(k);
      long total = createdNow();
      s.frame();
      recording::clear();
      counts.push_back(double(createdNow() - total));
      for (const char* k : kinds) byKind[k] += recording::created(k) - before[k];
    }
    std::string split;
    for (const auto& [k, n] : byKind) {
      if (n) split += (split.empty() ? "" : ", ") + k + " " + std::to_string(n / 60);
    }
    emit({"objects made: " + sc.name + (split.empty() ? "" : " (" + split + ")"), counts, "", "0",
          yesNo(quantile(counts, 1) == 0), 0});
  }
  idleFrames();
  glides();
  return 0;
}
