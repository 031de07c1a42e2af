// Frame cost of the real page through GDI+ into an off-screen bitmap, the heap allocations of a
// warm frame, the backdrop made again on a resize, and frame costs as ratios of two frames drawn
// in turn. Frame time is moved by hand.
//
// Contents: allocation counting · frame cost · allocations · backdrop · ratios (the present
// window, the ratios, the halo's place) · main.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>

#include "bench/bench.h"
#include "screens/screens.h"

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

// ---- ratios

// A frame's cost against another's, both drawn in turn within each run so that whatever else the
// machine does meanwhile falls on both alike. A run's ratio is of the medians of its frames; the
// rows give the median and spread of the runs' ratios.
constexpr int ratioRuns = 7;

double timed(const std::function<void()>& draw) {
  auto at = std::chrono::steady_clock::now();
  draw();
  return msSince(at);
}

// The runs of one ratio: each run's ratio, and the medians of its two sides.
struct ratioSamples {
  std::vector<double> ratio, top, bottom;
};

// `pairs` frames of each side per run, the side drawn first alternating; `top` and `bottom` draw
// one frame each and return its milliseconds.
ratioSamples interleave(int runs, int pairs, const std::function<double()>& top,
                        const std::function<double()>& bottom) {
  ratioSamples out;
  for (int r = 0; r < runs; ++r) {
    std::vector<double> t, b;
    for (int i = 0; i < pairs; ++i) {
      if (i % 2) {
        b.push_back(bottom());
        t.push_back(top());
      } else {
        t.push_back(top());
        b.push_back(bottom());
      }
    }
    out.top.push_back(quantile(t, 0.5));
    out.bottom.push_back(quantile(b, 0.5));
    out.ratio.push_back(out.top.back() / out.bottom.back());
  }
  return out;
}

void emitRatio(const std::string& figure, const ratioSamples& r, double goal) {
  char g[32];
  std::snprintf(g, sizeof g, "≤ %g", goal);
  emit({figure, r.ratio, "×", g, yesNo(quantile(r.ratio, 0.5) <= goal)});
}

// Where the present floor copies the back buffer to: a window on the display as large as the page,
// as the window host copies it, followed by Wine's copy of the window's pixels to the X server,
// which it makes when the thread next looks at an empty message queue. Without a display, another
// bitmap in memory, and the rows say so.
class presentTarget {
 public:
  presentTarget(int w, int h) : w_(w), h_(h) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = module;
    wc.lpszClassName = L"VeltraniaBenchPresent";
    RegisterClassW(&wc);
    // A popup has no frame: its client area is the whole window.
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"present", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr,
                            module, nullptr);
    RECT r{};
    if (hwnd_ && GetClientRect(hwnd_, &r) && r.right == w && r.bottom == h) dc_ = GetDC(hwnd_);
    if (dc_) {
      what =
          "a window of " + std::to_string(w) + " × " + std::to_string(h) + " (BitBlt, then Wine's copy to the display)";
    } else {
      spare_ = std::make_unique<testing::surface>(w, h);
      what =
          "another bitmap of " + std::to_string(w) + " × " + std::to_string(h) + " (BitBlt; no window could be shown)";
    }
    pump();
  }
  ~presentTarget() {
    if (dc_) ReleaseDC(hwnd_, dc_);
    if (hwnd_) DestroyWindow(hwnd_);
  }
  presentTarget(const presentTarget&) = delete;
  presentTarget& operator=(const presentTarget&) = delete;

  double present(deviceContext backBuffer) {
    HDC to = dc_ ? dc_ : static_cast<HDC>(spare_->dc());
    return timed([&] {
      BitBlt(to, 0, 0, w_, h_, static_cast<HDC>(backBuffer), 0, 0, SRCCOPY);
      if (dc_) {
        pump();
      } else {
        GdiFlush();
      }
    });
  }
  std::string what;

 private:
  static void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  int w_, h_;
  HWND hwnd_ = nullptr;
  HDC dc_ = nullptr;
  std::unique_ptr<testing::surface> spare_;
};

// The account's frame with 500 keys against 20: what one more key costs a frame.
void manyKeys() {
  stage many(1000, 780, 1), some(1000, 780, 1);
  accountWith(500).setup(many.a);
  accountWith(20).setup(some.a);
  // Under Wine a 500-key frame takes seconds while every row is drawn: frames only until the page
  // rests rather than settle's 40, and fewer runs than the other ratios.
  for (int i = 0; i < 40 && (i < 2 || many.u.animating); ++i) many.frame(50ms);
  some.settle();
  ratioSamples r = interleave(
      5, 4, [&] { return timed([&] { many.frame(); }); }, [&] { return timed([&] { some.frame(); }); });
  emitRatio("account frame, 500 keys ÷ 20 keys", r, 1.5);
  emit({"account frame, 500 keys (medians of the ratio's runs)", r.top, "ms", "", ""});
  emit({"account frame, 20 keys (medians of the ratio's runs)", r.bottom, "ms", "", ""});
}

// Each state's whole warm frame against the present floor: the back buffer copied to the window,
// plus a frame that draws nothing but the backdrop. What no frame can go below.
void presentFloor() {
  presentTarget window(1000, 780);
  stage bare(1000, 780, 1);
  bare.settle();  // makes the backdrop's bitmap
  bare.emptyFrame();
  constexpr int pairs = 10;
  std::vector<double> copies, backdrops;  // the medians of every state's runs
  for (const scene& sc : scenes()) {
    stage s(1000, 780, 1);
    sc.setup(s.a);
    s.settle();
    std::vector<double> copy, backdrop;  // frame by frame
    ratioSamples r = interleave(
        ratioRuns, pairs, [&] { return timed([&] { s.frame(); }); },
        [&] {
          copy.push_back(window.present(s.dc()));
          backdrop.push_back(timed([&] { bare.emptyFrame(); }));
          return copy.back() + backdrop.back();
        });
    emitRatio("whole frame ÷ present floor: " + sc.name, r, 25);
    for (auto c = copy.begin(), b = backdrop.begin(); c != copy.end(); c += pairs, b += pairs) {
      copies.push_back(quantile(std::vector<double>(c, c + pairs), 0.5));
      backdrops.push_back(quantile(std::vector<double>(b, b + pairs), 0.5));
    }
  }
  emit({"present floor, the copy: back buffer to " + window.what + "; every state's runs", copies, "ms", "", ""});
  emit({"present floor, the frame: only the backdrop drawn; every state's runs", backdrops, "ms", "", ""});
}

// The frame 48 to 160 ms into the picker's 200 ms entrance, over the 20-key account, against the
// fresh machine's frame drawn after each of them.
void pickerEntrance() {
  stage picker(1000, 780, 1), fresh(1000, 780, 1);
  // The sheet's frames as the window draws them: only what changed, the still page under the
  // scrim kept from the entrance's first frame.
  picker.u.c.retained = true;
  accountWith(20).setup(picker.a);
  scenes().front().setup(fresh.a);
  picker.settle();
  fresh.settle();
  // One entrance of the sheet, as a user opens it; closed again by a click on the darkened window
  // beside it, as a user closes it, so that every entrance starts from the same page.
  auto entrance = [&](std::vector<double>* during, std::vector<double>* beside) {
    pickGroup(picker.a, picker.a.acc->Keys[1]);
    for (int ms = 16; ms <= 208; ms += 16) {
      bool timedFrame = ms >= 48 && ms <= 160;
      if (!timedFrame || !during) {
        picker.frame();
        continue;
      }
      // The side drawn first alternates, as in `interleave`.
      if (ms % 32) beside->push_back(timed([&] { fresh.frame(); }));
      during->push_back(timed([&] { picker.frame(); }));
      if (!(ms % 32)) beside->push_back(timed([&] { fresh.frame(); }));
    }
    picker.u.mouseMove(4, 4);
    picker.u.mouseDown();
    picker.u.mouseUp();
    picker.frame();
    picker.u.mouseLeave();
    for (int i = 0; i < 10; ++i) picker.frame(50ms);
  };
  entrance(nullptr, nullptr);  // the sheet's first entrance makes its shadow and measures its texts
  ratioSamples r;
  for (int run = 0; run < ratioRuns; ++run) {
    std::vector<double> during, beside;
    entrance(&during, &beside);
    r.top.push_back(quantile(during, 0.5));
    r.bottom.push_back(quantile(beside, 0.5));
    r.ratio.push_back(r.top.back() / r.bottom.back());
  }
  emitRatio("picker entrance frame (as the window draws it) ÷ fresh machine frame", r, 2);
  emit({"picker entrance frame, 48 – 160 ms into it, over the 20-key account, as the window draws it", r.top, "ms", "",
        ""});
  emit({"fresh machine frame, drawn between them", r.bottom, "ms", "", ""});
}

// Halo-only frame ÷ whole frame, for each state whose active step shows a halo (its settled page
// still reports `u.decor`): the window's frame 33 ms after the last, drawn only where it changed
// (the halo), against the same state's frame drawn whole.
void haloOnly() {
  auto draw = [](stage& s, bool whole) {
    s.t += 33ms;
    if (whole) s.u.c.forget();
    s.u.c.begin(s.dc(), s.u.scale, 1000, 780);
    windowFrame(s.a, s.t);
    s.u.c.end();
  };
  for (const scene& sc : scenes()) {
    stage part(1000, 780, 1), whole(1000, 780, 1);
    for (stage* s : {&part, &whole}) {
      sc.setup(s->a);
      s->u.c.retained = true;
      s->settle();
    }
    if (!part.u.decor) continue;
    ratioSamples r = interleave(
        ratioRuns, 10, [&] { return timed([&] { draw(part, false); }); },
        [&] { return timed([&] { draw(whole, true); }); });
    emitRatio("halo-only frame ÷ whole frame: " + sc.name, r, 0.05);
    emit({"halo-only frame: " + sc.name + " (medians of the ratio's runs)", r.top, "ms", "", ""});
  }
}

void frameRatios() {
  emitTable("Frame cost ratios (GDI+ under Wine, 1000 × 780; both sides drawn in turn in each run)");
  manyKeys();
  presentFloor();
  pickerEntrance();
  haloOnly();
}

}  // namespace
}  // namespace veltrania::bench

int main(int argc, char** argv) {
  using namespace veltrania::bench;
  std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "frames") frameCost();
  if (only.empty() || only == "allocations") allocationsPerFrame();
  if (only.empty() || only == "backdrop") backdropOnResize();
  if (only.empty() || only == "ratios") frameRatios();
  if (only == "halo") {  // one of the ratios alone, for a quick look
    emitTable("Halo-only frames");
    haloOnly();
  }
  if (only == "keys") {
    emitTable("500 keys against 20");
    manyKeys();
  }
  return 0;
}
