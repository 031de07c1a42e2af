#include "bench/bench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "screens/screens.h"

namespace veltrania::bench {

namespace {

appKey key(std::int64_t id, std::string name, std::string group, bool bound) {
  return {id, std::move(name), "sk-VtD…" + std::to_string(id).substr(1), std::move(group), 1, false, 12.5, 3.25,
          bound};
}

accountData account(int keys) {
  accountData a;
  a.Me = {"demo", "演示用户", 25.5, 4.5};
  const char* groups[] = {"", "vip", "auto", "Beta"};
  for (int i = 0; i < keys; ++i) {
    a.Keys.push_back(key(1001 + i, i == 0 ? "Codex 主力" : "令牌 " + std::to_string(i + 1), groups[i % 4], i == 0));
  }
  a.Groups = {{"auto", "自动选择最快的分组", "#7c3aed", std::nullopt},
              {"Beta", "Beta", "#db2777", std::nullopt},
              {"vip", "VIP 高速通道", "#d97706", 1.5}};
  return a;
}

void signedIn(ui& u, bool configured, int keys) {
  helperState s;
  s.CodexInstalled = true;
  s.SignedIn = true;
  s.Configured = configured;
  s.Model = configured ? "gpt-5" : "";
  u.publish(s, false);
  u.acc = account(keys);
}

}  // namespace

const std::vector<scene>& scenes() {
  static const std::vector<scene> all = {
      {"fresh machine", [](ui& u) { u.publish(helperState{}, false); }},
      {"downloading",
       [](ui& u) {
         helperState s;
         s.Install = {"downloading", 20 << 20, 55'574'528, 8.4 * (1 << 20), 1, ""};
         u.publish(s, false);
       }},
      {"sign-in waiting",
       [](ui& u) {
         helperState s;
         s.CodexInstalled = true;
         s.Login = {"waiting", "K7QM-X2PD", "http://127.0.0.1:8790/device?code=K7QM-X2PD", "", false};
         u.publish(s, false);
       }},
      {"apply", [](ui& u) { signedIn(u, false, 3); }},
      {"account, 20 keys", [](ui& u) { signedIn(u, true, 20); }},
      {"picker open",
       [](ui& u) {
         signedIn(u, true, 20);
         pickGroup(u, u.acc->Keys[1]);
       }},
  };
  return all;
}

stage::stage(int width, int height, float scale, bool pixels)
    : surface_(pixels ? width : 16, pixels ? height : 16), u(newCanvas()) {
  installScreens(u);
  u.scale = scale;
  u.w = float(width);
  u.h = float(height);
  u.act.origin = "http://127.0.0.1:8790";
}

void stage::frame(std::chrono::milliseconds step) {
  t += step;
  u.c.begin(surface_.dc(), u.scale);
  u.frame(t);
  u.c.end();
}

void stage::settle() {
  for (int i = 0; i < 40; ++i) frame(50ms);
}

double msSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  double at = q * double(v.size() - 1);
  std::size_t lo = std::size_t(std::floor(at)), hi = std::size_t(std::ceil(at));
  return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

namespace {

void write(const std::string& line) {
  const char* path = std::getenv("VELTRANIA_BENCH_OUT");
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
  double lo = quantile(r.samples, 0), mid = quantile(r.samples, 0.5), hi = quantile(r.samples, 1);
  std::string spread = number(lo, r.digits) + " – " + number(hi, r.digits);
  write("| " + r.figure + " | " + number(mid, r.digits) + " " + r.unit + " | " + spread + " | " +
        std::to_string(r.samples.size()) + " | " + r.goal + " | " + r.met + " |");
}

void emitText(const std::string& text) { write(text); }

void emitTable(const std::string& title, const std::string& count) {
  write("\n## " + title + "\n");
  write("| Figure | Median | Spread (min – max) | " + count + " | Goal | Met |");
  write("|---|---|---|---|---|---|");
}

}  // namespace veltrania::bench
