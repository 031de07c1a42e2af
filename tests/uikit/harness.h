// A `ui` that draws frames on an off-screen surface (GDI+ under Wine, the recording elsewhere),
// with the frame time moved by hand and mouse events delivered the way the window procedure
// delivers them. Elements are found by id in the last frame's hit rectangles.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/canvas/surface.h"
#include "uikit/ui.h"

namespace veltrania::testing {

using namespace std::chrono_literals;

class uiHarness {
 public:
  explicit uiHarness(float scale = 1, int width = 1000, int height = 780)
      : surface_(width, 1600), u(newCanvas()), w(float(width)), h(float(height)) {
    u.scale = scale;
    u.invalidate = [this] { ++invalidations; };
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
  // Frames of `step` until `d` has passed.
  void run(duration d, duration step = 16ms) {
    for (duration done{}; done < d; done += step) frame(step);
  }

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
  void publish(const helperState& s, bool dark = false) {
    std::lock_guard lock(u.mu);
    u.shared = s;
    u.dark = dark;
    u.hasData = true;
  }

  deviceContext dc() const { return surface_.dc(); }
  const surface& target() const { return surface_; }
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
