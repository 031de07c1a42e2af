// The frame loop, mouse input and hit testing, the two animation laws, and the scrolled page.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "uikit/ui.h"

namespace veltrania {

using namespace std::chrono_literals;

namespace {

constexpr duration firstFrameDt = 16ms;
// A stall between frames (hidden window, busy system) moves animations by one step at most.
constexpr duration longestDt = 50ms;
constexpr float snapDistance = 0.003f;

}  // namespace

ui::ui(canvas cv) : c(std::move(cv)) {}

bool isPickerID(std::string_view id) { return id.size() >= 5 && id.starts_with("pick:"); }

std::string pickRowID(std::size_t i) { return "pick:" + std::to_string(i); }

std::optional<std::size_t> pickRowOf(std::string_view id) {
  if (!isPickerID(id)) return std::nullopt;
  std::string_view digits = id.substr(5);
  std::size_t row = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return row;
}

rowSpan rowsWithin(float from, float to, float top, float rowH, float pitch, std::size_t count) {
  if (!(pitch > 0)) return {0, count};
  // Row i reaches into the band when top + i × pitch + rowH > from and top + i × pitch < to.
  auto row = [count](float v) {
    if (!(v > 0)) return std::size_t(0);
    return v < float(count) ? std::size_t(v) : count;
  };
  std::size_t first = row(std::floor((from - top - rowH) / pitch));
  std::size_t end = row(std::ceil((to - top) / pitch) + 1);
  return {first, std::max(first, end)};
}

float easeOut(float p) {
  float q = 1 - p;
  return 1 - q * q * q;
}

float clampF(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

float seconds(duration d) { return std::chrono::duration<float>(d).count(); }

float anim::to(ui& u, duration tau, float target) {
  if (target - v == 0) return v;
  double k = 1 - std::exp(-double(u.dt.count()) / double(tau.count()));
  v += (target - v) * float(k);
  if (std::abs(target - v) < snapDistance) {
    v = target;
  } else {
    u.animating = true;
  }
  return v;
}

veltrania::anim& ui::anim(std::string_view key) { return anim(key, {}); }

veltrania::anim& ui::anim(std::string_view id, std::string_view suffix) {
  animKey.assign(id);
  animKey.append(suffix);
  auto it = anims.find(animKey);
  if (it == anims.end()) it = anims.emplace(animKey, veltrania::anim{}).first;
  return it->second;
}

float ui::appear(timePoint since, duration delay, duration length) {
  float p = clampF(float((now - since - delay).count()) / float(length.count()), 0, 1);
  if (p < 1) animating = true;
  return easeOut(p);
}

void ui::beginFrame(timePoint t) {
  now = t;
  if (last == timePoint{}) {
    start = now;
    dt = firstFrameDt;
  } else {
    dt = std::clamp(now - last, duration::zero(), duration(longestDt));
  }
  last = now;
  animating = false;
  decor = false;
  if (!redrawing) input = false;
  // A pass drawn again replaces the one before it, which was never shown.
  if (redrawing && c.retained) c.restartFrame();
  redrawing = false;
  layoutMoved = false;
  hits.clear();
  inert.clear();
  lists.clear();
  access.clear();
  accessOpen.clear();
  scratch.reset();
  if (c.textLog) c.textLog->clear();
}

void ui::beginPage() {
  modal = pick.open;
  if (modal && !isPickerID(click)) click.clear();
  if (modal) command.clear();
  input = input || !click.empty() || !command.empty();

  const theme& pal = palette();
  c.backdrop(pal.bg, pal.bgTintA, pal.bgTintB, w, h);

  float maxScroll = std::max(0.0f, contentH - h);
  scrollTo = clampF(scrollTo, 0, maxScroll);
  veltrania::anim glide{scroll};
  scroll = glide.to(*this, 90ms, scrollTo);

  pageState = c.save();
  c.translate(0, -scroll);
  offY = -scroll;
  viewTop = scroll;
  viewBottom = scroll + h;
}

void ui::endPage(float contentHeight) {
  offY = 0;
  viewTop = 0;
  viewBottom = h;
  c.restore(pageState);
  contentH = contentHeight;
}

void ui::dropFrame() { redrawing = true; }

void ui::endFrame() {
  scrollbar();
  drawPicker();
  keepFocus();
  focusRing();
  drawToast();

  keepAccess();
  std::swap(hits, prevHits);
  std::swap(inert, prevInert);
  prevScroll = scroll;
  click.clear();
  command.clear();
  while (click.empty() && command.empty() && !keysWaiting.empty()) {
    keyPress next = keysWaiting.front();
    keysWaiting.erase(keysWaiting.begin());
    useKey(next);
  }
  if (!click.empty() || !command.empty()) animating = true;
  // The layout may have moved under a still pointer: what it is over now must be drawn hovered,
  // so another frame follows.
  if (updateHot() || input) animating = true;
}

pageColumn ui::column() const {
  float m = narrow() ? c.s(16) : c.s(28);
  float width = std::min(c.s(920), w - 2 * m);
  return {(w - width) / 2, width};
}

sectionMark ui::beginSection(timePoint since, duration delay, duration length, bool zoom, float dy, float x, float y,
                             float width) {
  float p = appear(since, delay, length);
  if (p >= 1) return {};
  sectionMark m{true, c.save(), viewTop, viewBottom};
  c.fade = p;
  float shift = dy * c.scale * (1 - p);
  float k = zoom ? 0.96f + 0.04f * p : 1;
  c.translate(0, shift);
  if (zoom) c.scaleAbout(x + width / 2, y, k);
  // The section draws at y' = y + (v − y) × k + shift what it lays out at v.
  viewTop = y + (viewTop - shift - y) / k;
  viewBottom = y + (viewBottom - shift - y) / k;
  return m;
}

void ui::endSection(const sectionMark& m) {
  if (!m.moving) return;
  c.fade = 1;
  c.restore(m.state);
  viewTop = m.viewTop;
  viewBottom = m.viewBottom;
}

float ui::lastSize(std::string_view id) const {
  for (const auto& [name, v] : sizes) {
    if (name == id) return v;
  }
  return 0;
}

void ui::keepSize(std::string_view id, float v) {
  for (auto& [name, was] : sizes) {
    if (name != id) continue;
    if (was != v) layoutMoved = true;
    was = v;
    return;
  }
  sizes.emplace_back(std::string(id), v);
  layoutMoved = true;
}

// Hit testing: the latest rectangle containing the point wins, so what was drawn on top takes
// the pointer. Outside the client area (a captured pointer) nothing is hit, whatever reaches past
// the window's edge.
const hit* ui::hitAt(float x, float y) const {
  if (!(x >= 0 && y >= 0 && x < w && y < h)) return nullptr;
  for (std::size_t i = prevHits.size(); i-- > 0;) {
    const hit& r = prevHits[i];
    if (r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h) return &r;
  }
  return nullptr;
}

bool ui::updateHot() {
  std::string_view id;
  if (mouseIn) {
    if (const hit* under = hitAt(mx, my)) id = under->id;
  }
  if (id == hot) return false;
  hot.assign(id);
  return true;
}

bool ui::wantsHand() const {
  const hit* under = hitAt(mx, my);
  return under && under->hand;
}

void ui::mouseMove(float x, float y) {
  mx = x;
  my = y;
  mouseIn = true;
  if (updateHot()) invalidate();
}

void ui::mouseDown() {
  down = true;
  active = hot;
  // As in a browser: the pressed element takes the focus, and the ring is for keyboard users.
  focusShown = false;
  if (const hit* under = hitAt(mx, my); under && under->focusable) focus = under->id;
  invalidate();
}

// The click rule, in one place. With a button "A" drawn in every frame:
//   frame N     A records its rectangle
//   press       (over A's rectangle from frame N) active = hot = "A"; A draws pressed
//   release     hot recomputed at the release point; still "A" → click = "A"
//   frame N+k   A's `clicked("A")` takes the click and reports it, once; nobody else sees it;
//               an element that is not drawn in that frame loses it when the frame ends
// Pressing on A and releasing anywhere else (another element, empty space) clicks nothing.
void ui::mouseUp() {
  if (!active.empty() && active == hot) click = active;
  down = false;
  active.clear();
  invalidate();
}

void ui::captureLost() {
  if (!down) return;
  down = false;
  active.clear();
  invalidate();
}

void ui::rescale(float newScale) {
  if (!(newScale > 0)) return;
  if (scale > 0 && newScale != scale) {
    float k = newScale / scale;
    scroll *= k;
    scrollTo *= k;
    pickScroll *= k;
  }
  scale = newScale;
}

void ui::mouseLeave() {
  mouseIn = false;
  if (updateHot()) invalidate();
}

void ui::wheel(float delta) {
  if (pick.open && my > 0) {
    pickScroll = clampF(pickScroll - delta, 0, pickMax);
  } else {
    scrollTo = clampF(scrollTo - delta, 0, std::max(0.0f, contentH - h));
  }
  invalidate();
}

void ui::area(std::string_view id, float x, float y, float ww, float hh, bool hand) {
  hit& r = hits.add();
  r.id.assign(id);
  r.x = x, r.y = y + offY, r.w = ww, r.h = hh;
  r.hand = hand;
  r.focusable = false;
  r.radius = 0;
}

void ui::target(std::string_view id, float x, float y, float ww, float hh, float radius) {
  hit& r = hits.add();
  r.id.assign(id);
  r.x = x, r.y = y + offY, r.w = ww, r.h = hh;
  r.hand = true;
  r.focusable = true;
  r.radius = radius;
}

void ui::inertTarget(std::string_view id, float y) {
  inertMark& m = inert.add();
  m.id.assign(id);
  m.at = hits.size();
  m.y = y + offY;
  m.h = 0;
  m.tabStop = false;
}

behaviour ui::unseen(std::string_view id, float y, float hh, const hitStyle& style) {
  if (style.disabled) {
    inertTarget(id, y);
    return {};
  }
  if (style.focusable) {
    inertMark& m = inert.add();
    m.id.assign(id);
    m.at = hits.size();
    m.y = y + offY;
    m.h = hh;
    m.tabStop = true;
  }
  behaviour b;
  b.clicked = (!modal || isPickerID(id)) && clicked(id);
  return b;
}

rowSpan ui::rowsInView(std::string_view list, std::size_t count, float top, float rowH, float pitch, float reach) {
  noteList(list, count);
  return rowsWithin(viewTop - reach, viewBottom + reach, top, rowH, pitch, count);
}

void ui::noteList(std::string_view list, std::size_t rows) {
  listMark& m = lists.add();
  m.id.assign(list);
  m.rows = rows;
}

behaviour ui::behave(std::string_view id, float x, float y, float ww, float hh, const hitStyle& style) {
  if (style.disabled) {
    inertTarget(id, y);
    return {};
  }
  if (style.focusable) {
    target(id, x, y, ww, hh, style.radius);
  } else {
    area(id, x, y, ww, hh, false);
  }
  behaviour b;
  b.hovered = hovered(id);
  b.pressed = pressed(id);
  b.clicked = (!modal || isPickerID(id)) && clicked(id);
  return b;
}

bool ui::clicked(std::string_view id) {
  if (click.empty() || click != id) return false;
  click.clear();
  return true;
}

bool ui::commanded(std::string_view name) {
  if (modal || command.empty() || command != name) return false;
  command.clear();
  return true;
}

// ---- keyboard

namespace {

constexpr std::size_t nowhere = std::size_t(-1);

// An element of a frame as the tab order sees it: a rectangle, or a mark without one.
struct stop {
  std::string_view id;
  std::size_t at = 0;  // its position in the frame's order
  float y = 0, h = 0;  // scrolled as the frame laid it out
  bool holds = false;  // the focus can be on it: a focusable rectangle or a mark
  bool takesTab = false;
};

// Calls `fn` for the elements of a frame in the order they were laid out (a mark comes before the
// rectangle recorded after it), until it returns true.
template <class Fn>
void inOrder(const slotList<hit>& hits, const slotList<inertMark>& marks, Fn fn) {
  std::size_t m = 0, at = 0;
  for (std::size_t i = 0;; ++i) {
    for (; m < marks.size() && marks[m].at <= i; ++m) {
      const inertMark& k = marks[m];
      if (fn(stop{k.id, at++, k.y, k.h, true, k.tabStop})) return;
    }
    if (i == hits.size()) return;
    const hit& r = hits[i];
    if (fn(stop{r.id, at++, r.y, r.h, r.focusable, r.focusable})) return;
  }
}

struct place {
  std::size_t at = nowhere;
  float top = 0;  // scrolled as the frame laid it out
};

place placeOf(const slotList<hit>& hits, const slotList<inertMark>& inert, std::string_view id) {
  place found;
  inOrder(hits, inert, [&](const stop& e) {
    if (!e.holds || e.id != id) return false;
    found = {e.at, e.y};
    return true;
  });
  return found;
}

bool pageTarget(const stop& e) { return e.takesTab && !isPickerID(e.id); }

}  // namespace

bool ui::keyDown(key k, bool shift, bool repeat) {
  // Keys typed faster than frames come (or while one is slow) keep their order: after a click or
  // a shortcut waiting for its frame, the rest wait too (Escape then Enter closes the sheet, then
  // presses what has the focus under it).
  if (!click.empty() || !command.empty() || !keysWaiting.empty()) {
    keysWaiting.push_back({k, shift, repeat});
    invalidate();
    return true;
  }
  return useKey({k, shift, repeat});
}

bool ui::useKey(const keyPress& p) {
  key k = p.k;
  bool shift = p.shift, repeat = p.repeat;
  switch (k) {
    case key::tab:
      focusShown = true;
      if (pick.open) {
        stepPickerFocus(shift ? -1 : 1);
      } else {
        stepPageFocus(shift ? -1 : 1);
      }
      break;
    case key::enter:
    case key::space:
      // Held down, the key would click again and again.
      if (repeat || focus.empty()) return false;
      focusShown = true;
      click = focus;
      break;
    case key::escape:
      if (!pick.open) return false;
      click = "pick:close";
      break;
    case key::up:
    case key::down:
    case key::home:
    case key::end: {
      if (!pick.open || pick.options.empty()) return false;
      std::size_t last = pick.options.size() - 1;
      std::size_t at = pickRowOf(focus).value_or(nowhere);  // none on the close button
      if (at > last) at = nowhere;
      std::size_t to = 0;
      if (k == key::end) {
        to = last;
      } else if (k == key::up) {
        to = at == nowhere ? last : at > 0 ? at - 1 : 0;
      } else if (k == key::down) {
        to = at == nowhere ? 0 : std::min(at + 1, last);
      }
      focus = pickRowID(to);
      focusShown = true;
      pickReveal = true;
      break;
    }
    case key::reload:
    case key::copy:
      // Held down, it would reload or copy at the keyboard's repeat rate.
      if (repeat) return false;
      command = k == key::reload ? "reload" : "copy";
      break;
  }
  invalidate();
  return true;
}

// While the picker is open, Tab goes round its close button and its rows, also those scrolled
// out of the list, which has just scrolled to show the one focused.
void ui::stepPickerFocus(int dir) {
  std::size_t n = pick.options.size() + 1;
  std::optional<std::size_t> row = pickRowOf(focus);
  std::size_t at = focus == "pick:close" ? 0 : row && *row + 1 < n ? *row + 1 : nowhere;
  std::size_t to = 0;
  if (at == nowhere) {
    to = dir > 0 ? 0 : n - 1;
  } else {
    to = dir > 0 ? (at + 1) % n : (at + n - 1) % n;
  }
  focus = to == 0 ? "pick:close" : pickRowID(to - 1);
  pickReveal = true;
}

// Out of view or not, every element laid out in the frame before is a stop, in the order it was
// laid out; the page scrolls to the one Tab reaches.
void ui::stepPageFocus(int dir) {
  std::size_t from = placeOf(prevHits, prevInert, focus).at;
  std::optional<stop> first, next;
  inOrder(prevHits, prevInert, [&](const stop& e) {
    // An id drawn twice (a key the relay listed twice) is one stop: the focus could not leave it.
    if (!pageTarget(e) || e.id == focus) return false;
    if (dir > 0) {
      if (!first) first = e;
      if (!next && from != nowhere && e.at > from) next = e;
    } else {
      first = e;  // the last one, where going back wraps to
      if (from != nowhere && e.at < from) next = e;
    }
    return false;
  });
  const std::optional<stop>& to = next ? next : first;
  if (!to) {
    focus.clear();
    return;
  }
  focus = to->id;
  // Scroll the page so that the element shows whole, with a margin.
  float margin = c.s(16);
  float top = to->y + scroll;  // the rectangle was recorded with the page scrolled by `scroll`
  if (top - scrollTo < margin) {
    scrollTo = top - margin;
  } else if (top + to->h - scrollTo > h - margin) {
    scrollTo = top + to->h - (h - margin);
  }
  scrollTo = clampF(scrollTo, 0, std::max(0.0f, contentH - h));
}

// After the frame has drawn: the focus stays on its element while that is drawn (enabled or
// not). While the picker is open, the element it returns to is kept the same way.
void ui::keepFocus() {
  if (!pick.open && isPickerID(focus)) {
    focus = std::move(focusBeforePick);
    focusBeforePick.clear();
  }
  if (!pick.open) {
    passOn(focus);
    return;
  }
  passOn(focusBeforePick);
  std::optional<std::size_t> row = pickRowOf(focus);
  if (row && *row >= pick.options.size()) {
    focus = pick.options.empty() ? "pick:close" : pickRowID(pick.options.size() - 1);
  }
}

// When the element `id` names is gone, `id` becomes what took its place: the first element now
// laid out that did not come before it and is not above it (the next row, the next panel's
// control, never the sign-out button that appears in the header), or none.
void ui::passOn(std::string& id) {
  if (id.empty() || placeOf(hits, inert, id).at != nowhere) return;
  place was = placeOf(prevHits, prevInert, id);
  id.clear();
  if (was.at == nowhere) return;
  float top = was.top + prevScroll;  // on the page, as is e.y + scroll below
  auto before = [&](std::string_view other) {
    bool found = false;
    inOrder(prevHits, prevInert, [&](const stop& e) {
      found = e.at < was.at && pageTarget(e) && e.id == other;
      return found || e.at >= was.at;
    });
    return found;
  };
  inOrder(hits, inert, [&](const stop& e) {
    if (!pageTarget(e) || e.y + scroll < top - 0.5f || before(e.id)) return false;
    id = e.id;
    return true;
  });
}

// A 2-pixel outline in the accent colour, 3 pixels outside the element's shape and following its
// corners. It is drawn where the element rests: over hover lifts and entrances it stays put.
void ui::focusRing() {
  if (!focusShown || focus.empty()) return;
  for (const hit& r : hits) {
    if (!r.focusable || r.id != focus) continue;
    float width = c.s(2);
    float d = c.s(3) + width / 2;  // the pen is centred on its path
    // Inside the sheet it fades in with the sheet.
    c.fade = isPickerID(r.id) ? appear(pick.since, 0ms, 200ms) : 1;
    c.strokeRRect(palette().accent, r.x - d, r.y - d, r.w + 2 * d, r.h + 2 * d, r.radius > 0 ? r.radius + d : 0, width);
    c.fade = 1;
    return;
  }
}

// Shows where the page is; it takes no clicks.
void ui::scrollbar() {
  if (!(contentH > h + 1)) return;
  float thumb = std::max(c.s(40), h * (h - c.s(16)) / contentH);
  float top = c.s(8) + (h - c.s(16) - thumb) * scroll / (contentH - h);
  c.fillRRect(alpha(palette().textSub, 0.35f), w - c.s(9), top, c.s(5), thumb, c.s(2.5f));
}

}  // namespace veltrania
