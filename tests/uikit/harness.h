// A `ui` that draws frames on an off-screen surface (GDI+ under Wine, the recording elsewhere),
// with the frame time moved by hand and mouse events delivered the way the window procedure
// delivers them. Elements are found by id in the last frame's hit rectangles.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/canvas/surface.h"
#include "tests/support/wait.h"
#include "uikit/ui.h"

namespace veltrania::testing {

using namespace std::chrono_literals;

class uiHarness {
 public:
  // Frames are drawn into a surface of a few pixels unless a test reads what they look like: GDI+
  // under Wine is slow to paint a whole window, and the layout does not depend on the target.
  explicit uiHarness(float scale = 1, int width = 1000, int height = 780, bool keepPixels = false)
      : surface_(keepPixels ? width : 16, keepPixels ? 1600 : 16), u(newCanvas()), w(float(width)), h(float(height)) {
    u.scale = scale;
    u.invalidate = [this] { ++invalidations; };
    u.c.textLog = &u.drawnTexts;
    // Signed-in snapshots start an account fetch; unless a test says otherwise it brings an empty
    // account at once.
    u.act.fetchAccount = [] { return accountResult{accountData{}, {}}; };
  }

 private:
  surface surface_;  // first: it starts GDI+, which the canvas needs

 public:
  ui u;
  float w, h;  // the client size the next frame gets
  timePoint t = timePoint(std::chrono::seconds(1000));
  int invalidations = 0;

  // One frame, `step` after the previous one (the first frame's step only sets the time).
  void frame(duration step = 16ms) {
    t += step;
    u.w = w;
    u.h = h;
    u.c.begin(surface_.dc(), u.scale);
    u.frame(t);
    u.c.end();
  }
  // Runs `fn` with the canvas bound, as inside a frame (measurements need it), without a frame.
  template <class Fn>
  auto drawing(Fn fn) {
    u.c.begin(surface_.dc(), u.scale);
    struct ender {
      canvas& c;
      ~ender() { c.end(); }
    } end{u.c};
    return fn();
  }
  // Frames of `step` until `d` has passed.
  void run(duration d, duration step = 16ms) {
    for (duration done{}; done < d; done += step) frame(step);
  }
  // Two seconds in few frames: entrances end, and eased values arrive (each frame moves them by
  // the longest step, 50 ms). Frames are dear under Wine.
  void settle() { run(2s, 50ms); }

  const hit* find(const std::string& id) const {
    for (const hit& r : u.prevHits) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
  // The pointer to the centre of the element's rectangle in the last frame.
  void moveTo(const std::string& id) {
    const hit* r = find(id);
    ASSERT_NE(r, nullptr) << id;
    u.mouseMove(r->x + r->w / 2, r->y + r->h / 2);
  }
  void press() { u.mouseDown(); }
  void release() { u.mouseUp(); }
  void clickOn(const std::string& id) {
    moveTo(id);
    press();
    release();
  }

  // A snapshot as the status poll publishes it.
  void publish(const helperState& s, bool dark = false) { u.publish(s, dark); }
  // Codex installed and the user signed in, as the poll reports it; the frames that follow load
  // the account and settle. False when the fetch never handed back its result.
  bool signIn() {
    helperState s;
    s.CodexInstalled = true;
    s.SignedIn = true;
    publish(s);
    frame();
    if (!waitQueued()) return false;
    frame();
    settle();
    return true;
  }

  // Waits until a background job has handed back its continuation (it runs in the next frame).
  bool waitQueued(std::size_t n = 1) {
    return waitFor([&] {
      std::lock_guard lock(u.mu);
      return u.queue.size() >= n;
    });
  }
  // The texts the last frame drew, in order.
  const std::vector<std::string>& texts() const { return u.drawnTexts; }
  bool shows(std::string_view text) const {
    for (const std::string& t : u.drawnTexts) {
      if (t == text) return true;
    }
    return false;
  }

  deviceContext dc() const { return surface_.dc(); }
  const surface& target() const { return surface_; }
};

// A fake operation whose calls each wait until the test answers them, in any order. Calls left
// unanswered when it goes, or made after that, get `closing`, so no background job hangs. The
// calls share its state, which lives as long as the last of them.
template <class Result>
class heldCalls {
 public:
  explicit heldCalls(Result closing = {}) : s_(std::make_shared<state>()) { s_->closing = std::move(closing); }
  ~heldCalls() {
    std::lock_guard lock(s_->mu);
    s_->done = true;
    s_->cv.notify_all();
  }
  std::function<Result()> fn() {
    return [s = s_] { return s->take(); };
  }
  int calls() {
    std::lock_guard lock(s_->mu);
    return s_->calls;
  }
  bool waitCalls(int n) {
    return waitFor([&] { return calls() >= n; });
  }
  // Answers call i (counted from 0).
  void answer(int i, Result r) {
    std::lock_guard lock(s_->mu);
    s_->answers[i] = std::move(r);
    s_->cv.notify_all();
  }

 private:
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    bool done = false;
    Result closing;
    std::map<int, Result> answers;
    Result take() {
      std::unique_lock lock(mu);
      int i = calls++;
      cv.wait(lock, [&] { return done || answers.count(i) > 0; });
      return answers.count(i) ? answers[i] : closing;
    }
  };
  std::shared_ptr<state> s_;
};

// A row of buttons drawn as the header section, counting the clicks each reports.
struct buttonRow {
  struct entry {
    std::string id;
    btnOpts opts;
    bool shown = true;
  };
  std::vector<entry> buttons;
  std::map<std::string, int> clicks;
  float width = 120;

  void install(ui& u) {
    u.sections.header = [this, &u](float x, float y, float) {
      for (const entry& b : buttons) {
        if (b.shown && u.button(b.id, x, y, width, b.opts)) ++clicks[b.id];
        x += width + 10;
      }
      return u.c.s(44);
    };
  }
  entry& operator[](const std::string& id) {
    for (entry& b : buttons) {
      if (b.id == id) return b;
    }
    return buttons.emplace_back(entry{id, {btnPrimary, id}});
  }
};

}  // namespace veltrania::testing
