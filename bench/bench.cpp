/*
 * Publishes fixed machine states into an app as benchmark scenes, draws the real page on a stage
 * whose clock moves by hand, and writes result rows as Markdown table lines. A scene's setup runs
 * on the stage's app before its first frame. Each frame advances t, then draws windowFrame between
 * the canvas's begin and end. emit turns a row's samples into minimum, median or given value, and
 * maximum through quantile, then appends the line to VELTRANIA_BENCH_OUT's file or stdout.
 */
#include "bench/bench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "screens/screens.h"
#include "tests/support/demo.h"

namespace veltrania::bench {

namespace {

void signedIn(app& a, bool configured, int keys) {
  helperState s = testing::machine(true, true);
  if (configured) testing::codexOnRelay(s, 1001);
  a.publish(s, false);
  a.acc = testing::demoAccount(keys);
}

}  // namespace

const std::vector<scene>& scenes() {
  // Built once, on first call. The picker scene opens Keys[1], so its account needs at least two
  // keys; it has 20.
  static const std::vector<scene> all = {
      {"fresh machine", [](app& a) { a.publish(testing::machine(false, false), false); }},
      {"downloading",
       [](app& a) {
         helperState s = testing::machine(false, false);
         s.Install = {installPhase::downloading, 20 << 20, 55'574'528, 8.4 * (1 << 20), 1, ""};
         a.publish(s, false);
       }},
      {"sign-in waiting",
       [](app& a) {
         helperState s = testing::machine(true, false);
         s.Login = {loginPhase::waiting, "K7QM-X2PD", "http://127.0.0.1:8790/device?code=K7QM-X2PD", "", false};
         a.publish(s, false);
       }},
      {"apply", [](app& a) { signedIn(a, false, 3); }},
      accountWith(20),
      {"picker open",
       [](app& a) {
         signedIn(a, true, 20);
         pickGroup(a, a.acc->Keys[1]);
       }},
  };
  return all;
}

scene accountWith(int keys) {
  return {"account, " + std::to_string(keys) + " keys", [keys](app& a) { signedIn(a, true, keys); }};
}

stage::stage(int width, int height, float scale, bool pixels)
    : surface_(pixels ? width : 16, pixels ? height : 16), u(newCanvas()) {
  u.scale = scale;
  u.w = float(width);
  u.h = float(height);
  a.act.origin = "http://127.0.0.1:8790";
}

void stage::frame(std::chrono::milliseconds step) {
  t += step;
  // Bounded by the surface, as the window's frames are by the client area; a stage without
  // pixels draws the whole page into its token surface.
  if (surface_.width > 16) {
    u.c.begin(surface_.dc(), u.scale, surface_.width, surface_.height);
  } else {
    u.c.begin(surface_.dc(), u.scale);
  }
  windowFrame(a, t);
  u.c.end();
}

void stage::settle() {
  // Forty frames of 50 ms: two seconds of page time.
  for (int i = 0; i < 40; ++i) frame(50ms);
}

void stage::emptyFrame(std::chrono::milliseconds step) {
  t += step;
  u.c.begin(surface_.dc(), u.scale);
  u.beginFrame(t);
  u.beginPage();
  u.endPage(0);
  u.endFrame();
  u.c.end();
}

double msSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  // Linear interpolation between neighbouring sorted samples: for {1, 2, 3, 4} and q = 0.5, at =
  // 1.5, lo = 1, hi = 2, giving 2 + (3 − 2) × 0.5 = 2.5. A q of 0 gives the minimum, and 1 the
  // maximum.
  double at = q * double(v.size() - 1);
  std::size_t lo = std::size_t(std::floor(at)), hi = std::size_t(std::ceil(at));
  return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

namespace {

void write(const std::string& line) {
  const char* path = std::getenv("VELTRANIA_BENCH_OUT");
  // An unset or empty variable, or a file that fails to open, falls back to stdout. The file is
  // opened for appending and closed after each line, so separate runs add to the same file.
  FILE* out = path && *path ? std::fopen(path, "ab") : stdout;
  if (!out) out = stdout;
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  if (out != stdout) std::fclose(out);
}

std::string number(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

}  // namespace

void emit(const row& r) {
  // r.value, when set, replaces only the median; the spread always comes from the samples' minimum
  // and maximum.
  double lo = quantile(r.samples, 0), mid = r.value.value_or(quantile(r.samples, 0.5)), hi = quantile(r.samples, 1);
  std::string spread = number(lo, r.digits) + " – " + number(hi, r.digits);
  write("| " + r.figure + " | " + number(mid, r.digits) + " " + r.unit + " | " + spread + " | " +
        std::to_string(r.samples.size()) + " | " + r.goal + " | " + r.met + " |");
}

void emitText(const std::string& text) { write(text); }

void emitTable(const std::string& title, const std::string& count, const std::string& value,
               const std::string& spread) {
  // The blank lines around the heading keep it apart from the table before it.
  write("\n## " + title + "\n");
  write("| Figure | " + value + " | " + spread + " | " + count + " | Goal | Met |");
  write("|---|---|---|---|---|---|");
}

}  // namespace veltrania::bench
