// What the benchmarks share: the fixed states of the page, a page drawn frame by frame with the
// frame time moved by hand, and the table rows scripts/bench gathers into docs/benchmarks.md.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "tests/canvas/surface.h"
#include "uikit/ui.h"

namespace veltrania::bench {

using namespace std::chrono_literals;

// One state of the page as a user meets it; `setup` runs before the first frame.
struct scene {
  std::string name;
  std::function<void(app&)> setup;
};
const std::vector<scene>& scenes();
// The signed-in, configured account with `keys` keys ("account, 20 keys" among the scenes).
scene accountWith(int keys);

// The real page on an off-screen surface of the client's size (GDI+ under Wine, the recording
// elsewhere).
class stage {
 public:
  // A small surface serves where only the frames' count or layout matters, not their pixels.
  stage(int width, int height, float scale, bool pixels = true);
  // One frame `step` after the previous one.
  void frame(std::chrono::milliseconds step = 16ms);
  // Entrances end and eased values arrive.
  void settle();
  // A frame whose page is empty: the backdrop and the toolkit's own start and end, nothing else.
  // Only for a stage that draws nothing but these, since the page's frames keep sizes from one
  // frame to the next.
  void emptyFrame(std::chrono::milliseconds step = 16ms);
  deviceContext dc() const { return surface_.dc(); }

 private:
  testing::surface surface_;  // first: it starts GDI+, which the canvas needs

 public:
  ui u;
  app a{u};
  timePoint t = timePoint(std::chrono::seconds(1000));
};

// Milliseconds since `from`, by the steady clock.
double msSince(std::chrono::steady_clock::time_point from);

// Samples of one figure, one per run; `q` in 0 … 1.
double quantile(std::vector<double> v, double q);

// A row of the results table. The goal is a sentence; `met` is empty when a figure has no goal.
struct row {
  std::string figure;
  std::vector<double> samples;
  std::string unit;
  std::string goal;
  std::string met;  // "yes", "no" or ""
  int digits = 2;
  // The figure when it is not the samples' median (a total over all of them).
  std::optional<double> value = std::nullopt;
};
// Appends the row, in the table's form, to the file VELTRANIA_BENCH_OUT names (stdout without it).
void emit(const row& r);
// A heading or a sentence between tables, written the same way.
void emitText(const std::string& text);
// A section's heading and the head of its table; `count` names what the samples are, `value` and
// `spread` what the figure and its spread are.
void emitTable(const std::string& title, const std::string& count = "Runs", const std::string& value = "Median",
               const std::string& spread = "Spread (min – max)");

}  // namespace veltrania::bench
