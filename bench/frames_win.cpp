// Frame cost of the real page through GDI+ into an off-screen bitmap, the heap allocations of a
// warm frame and the backdrop made again on a resize. Frame time is moved by hand.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench/bench.h"

namespace {
std::atomic<long> allocations{0};
}

// Every allocation of this program's own code goes through these.
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace veltrania::bench {
namespace {

constexpr int runs = 5;
// Frames of one warm run: GDI+ under Wine takes tens of milliseconds for a whole window.
constexpr int warmFrames = 20;

struct size {
  int w, h;
  float scale;
  std::string name() const { return std::to_string(w) + " × " + std::to_string(h); }
};

std::string yesNo(bool b) { return b ? "yes" : "no"; }

void frameCost() {
  emitTable("Frame cost (GDI+ under Wine, off-screen bitmap)");
  for (size sz : {size{1000, 780, 1}, size{1500, 1170, 1.5f}}) {
    for (const scene& sc : scenes()) {
      std::vector<double> cold, warm, warm95;
      // Cold: the settled page drawn by a new canvas, which has no fonts, measurements, shadow
      // tiles or backdrop yet (the page's very first frame would be mid-entrance, mostly unseen).
      for (int r = 0; r < runs; ++r) {
        stage s(sz.w, sz.h, sz.scale);
        sc.setup(s.a);
        s.settle();
        s.u.c = newCanvas();
        auto at = std::chrono::steady_clock::now();
        s.frame();
        cold.push_back(msSince(at));
      }
      stage s(sz.w, sz.h, sz.scale);
      sc.setup(s.a);
      s.settle();
      for (int r = 0; r < runs; ++r) {
        std::vector<double> times;
        for (int i = 0; i < warmFrames; ++i) {
          auto at = std::chrono::steady_clock::now();
          s.frame();
          times.push_back(msSince(at));
        }
        warm.push_back(quantile(times, 0.5));
        warm95.push_back(quantile(times, 0.95));
      }
      std::string where = sc.name + ", " + sz.name();
      emit({"cold first frame: " + where, cold, "ms", "", ""});
      bool goal = sz.w == 1000;
      double median = quantile(warm, 0.5);
      emit({"warm frame, median: " + where, warm, "ms", goal ? "< 4.2 ms" : "", goal ? yesNo(median < 4.2) : ""});
      emit({"warm frame, 95th percentile: " + where, warm95, "ms", "", ""});
    }
  }
}

void allocationsPerFrame() {
  emitTable("Heap allocations per warm frame (GDI+ backend, 1000 × 780)", "Frames");
  for (const scene& sc : scenes()) {
    stage s(1000, 780, 1, false);
    sc.setup(s.a);
    s.settle();
    std::vector<double> counts;
    for (int i = 0; i < warmFrames; ++i) {
      long before = allocations.load();
      s.frame();
      counts.push_back(double(allocations.load() - before));
    }
    emit({"allocations: " + sc.name, counts, "", "0", yesNo(quantile(counts, 1) == 0), 0});
  }
}

void backdropOnResize() {
  emitTable("Backdrop made again on a resize (GDI+)");
  stage s(2560, 1540, 1);
  const theme& pal = lightTheme;
  for (size sz : {size{1000, 780, 1}, size{1500, 1170, 1.5f}, size{2560, 1540, 2}}) {
    std::vector<double> times;
    for (int r = 0; r < runs * 2; ++r) {
      s.u.c.begin(s.dc(), sz.scale);
      // One pixel less first, so that the measured call finds its bitmap of the wrong size.
      s.u.c.backdrop(pal.bg, pal.bgTintA, pal.bgTintB, float(sz.w - 1), float(sz.h));
      auto at = std::chrono::steady_clock::now();
      s.u.c.backdrop(pal.bg, pal.bgTintA, pal.bgTintB, float(sz.w), float(sz.h));
      times.push_back(msSince(at));
      s.u.c.end();
    }
    bool goal = sz.w == 2560;
    emit({"backdrop made and drawn at " + sz.name(), times, "ms", goal ? "< 3 ms" : "",
          goal ? yesNo(quantile(times, 0.5) < 3) : ""});
    // The same size again: only the drawing of the bitmap made above, as in every frame.
    times.clear();
    for (int r = 0; r < runs * 2; ++r) {
      s.u.c.begin(s.dc(), sz.scale);
      auto at = std::chrono::steady_clock::now();
      s.u.c.backdrop(pal.bg, pal.bgTintA, pal.bgTintB, float(sz.w), float(sz.h));
      times.push_back(msSince(at));
      s.u.c.end();
    }
    emit({"backdrop drawn, size unchanged, at " + sz.name(), times, "ms", "", ""});
  }
}

}  // namespace
}  // namespace veltrania::bench

int main(int argc, char** argv) {
  using namespace veltrania::bench;
  std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "frames") frameCost();
  if (only.empty() || only == "allocations") allocationsPerFrame();
  if (only.empty() || only == "backdrop") backdropOnResize();
  return 0;
}
