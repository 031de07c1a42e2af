// The window's frame and the page: the header, the step list, the action panel and, while signed
// in, the account row, one below the other, each playing its entrance.
#include "screens/screens.h"

namespace veltrania {

using namespace std::chrono_literals;

namespace {

float section(ui& u, timePoint since, duration delay, duration length, bool zoom, float dy, pageColumn col, float y,
              sectionFn draw) {
  sectionMark m = u.beginSection(since, delay, length, zoom, dy, col.x, y, col.w);
  float used = draw ? draw(col.x, y, col.w) : 0;
  u.endSection(m);
  return used;
}

}  // namespace

void windowFrame(app& a, timePoint now) {
  auto top = [&a](float x, float y, float w) { return header(a, x, y, w); };
  auto stepCard = [&a](float x, float y, float w) { return steps(a, x, y, w); };
  auto panel = [&a](float x, float y, float w) { return actionPanel(a, x, y, w); };
  auto account = [&a](float x, float y, float w) { return accountRow(a, x, y, w); };
  windowFrame(a, now, {top, stepCard, panel, account});
}

void windowFrame(app& a, timePoint now, const pageSections& s) {
  ui& u = a.u;
  // The second pass draws the same state again, at the same time, with the sizes the first one
  // found; the first one is never shown.
  for (int pass = 0;; ++pass) {
    u.beginFrame(now);
    if (pass == 0) a.beginFrame();
    u.beginPage();
    u.endPage(page(a, s));
    if (u.layoutMoved && pass == 0) {
      u.dropFrame();
      continue;
    }
    u.endFrame();
    // Still settling (what was drawn changed the content itself): the next frame comes at once.
    if (u.layoutMoved) u.animating = true;
    return;
  }
}

float page(app& a, const pageSections& s) {
  ui& u = a.u;
  canvas& c = u.c;
  pageColumn col = u.column();
  float gap = c.s(22);
  float y = c.s(26);
  y += section(u, u.start, 0ms, 600ms, false, -12, col, y, s.header) + gap;
  y += section(u, u.start, 50ms, 400ms, true, 0, col, y, s.steps) + gap;
  // Measured from the panel's switch: every new panel plays its entrance.
  y += section(u, a.panelSince, 100ms, 400ms, true, 0, col, y, s.actionPanel);
  if (a.st.SignedIn) {
    y += gap;
    y += section(u, u.start, 150ms, 400ms, true, 0, col, y, s.accountRow);
  }
  return y + c.s(40);
}

}  // namespace veltrania
