// A `ui` that draws frames on an off-screen surface (GDI+ under Wine, the recording elsewhere),
// with the frame time moved by hand and mouse events delivered the way the window procedure
// delivers them. Elements are found by id in the last frame's hit rectangles.
//
// Toolkit tests draw their elements as the sections of a page laid out as the helper lays out its
// own (top 26, 22 between sections, 40 below, each section playing its entrance), so that the
// toolkit is tried in the frames it serves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/canvas/surface.h"
#include "tests/support/held_calls.h"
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
    draw = [this](timePoint now) { toolkitFrame(now); };
  }

 private:
  surface surface_;  // first: it starts GDI+, which the canvas needs

 public:
  ui u;
  float w, h;  // the client size the next frame gets
  timePoint t = timePoint(std::chrono::seconds(1000));
  int invalidations = 0;

  // The toolkit page's sections; an empty one draws nothing and takes no room but its gap.
  using sectionDrawer = std::function<float(float x, float y, float w)>;
  struct {
    sectionDrawer header, steps, actionPanel, accountRow;
  } sections;
  bool accountShown = false;  // the last section is on the page
  bool dark = false;          // the palette of the frames to come
  // The frame between the canvas's begin and end: the toolkit page unless a test replaces it.
  std::function<void(timePoint now)> draw;

  // One frame, `step` after the previous one (the first frame's step only sets the time).
  void frame(duration step = 16ms) {
    t += step;
    u.w = w;
    u.h = h;
    u.c.begin(surface_.dc(), u.scale);
    draw(t);
    u.c.end();
  }
  void toolkitFrame(timePoint now) {
    u.beginFrame(now);
    u.isDark = dark;
    u.beginPage();
    pageColumn col = u.column();
    auto section = [&](duration delay, duration length, bool zoom, float dy, float y, const sectionDrawer& fn) {
      sectionMark m = u.beginSection(u.start, delay, length, zoom, dy, col.x, y, col.w);
      float used = fn ? fn(col.x, y, col.w) : 0;
      u.endSection(m);
      return used;
    };
    float y = u.c.s(26);
    y += section(0ms, 600ms, false, -12, y, sections.header) + u.c.s(22);
    y += section(50ms, 400ms, true, 0, y, sections.steps) + u.c.s(22);
    y += section(100ms, 400ms, true, 0, y, sections.actionPanel);
    if (accountShown) {
      y += u.c.s(22);
      y += section(150ms, 400ms, true, 0, y, sections.accountRow);
    }
    u.endPage(y + u.c.s(40));
    u.endFrame();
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

  // The texts the last frame drew, in order.
  const std::vector<std::string>& texts() const { return u.drawnTexts; }
  bool shows(std::string_view text) const {
    for (const std::string& s : u.drawnTexts) {
      if (s == text) return true;
    }
    return false;
  }

  deviceContext dc() const { return surface_.dc(); }
  const surface& target() const { return surface_; }
};

// A row of buttons drawn as the page's first section, counting the clicks each reports. A button
// without a label of its own shows its id.
struct buttonRow {
  struct entry {
    std::string id;
    btnOpts opts;
    bool shown = true;
  };
  std::vector<entry> buttons;
  std::map<std::string, int> clicks;
  float width = 120;

  void install(uiHarness& h) {
    ui& u = h.u;
    h.sections.header = [this, &u](float x, float y, float) {
      for (const entry& b : buttons) {
        btnOpts o = b.opts;
        if (o.text.empty()) o.text = b.id;
        if (b.shown && u.button(b.id, x, y, width, o)) ++clicks[b.id];
        x += width + 10;
      }
      return u.c.s(44);
    };
  }
  entry& operator[](const std::string& id) {
    for (entry& b : buttons) {
      if (b.id == id) return b;
    }
    return buttons.emplace_back(entry{id, {btnPrimary}});
  }
};

}  // namespace veltrania::testing
