// Frames, the state calls (save, restore, transforms, clips) and the retained frame: every call is
// kept with where it can change pixels and a signature of what it draws; at the end of the frame
// the calls are compared with the previous frame's and the frame is drawn again only inside the
// rectangle where they differ. The surface keeps the previous frame's pixels outside it, so the
// result is the same as a whole redraw.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "canvas/canvas.h"
#include "canvas/gfx.h"
#include "canvas/raster.h"

namespace veltrania {

namespace {

// GDI+'s numbers.
constexpr int combineReplace = 0;
constexpr int combineIntersect = 1;
constexpr int matrixPrepend = 0;

// A restore's flag: it names a save still in force.
constexpr std::uint8_t liveRestore = 1;

// Measurements are kept until the cache passes this size; then a frame starts with none.
constexpr std::size_t measureCacheLimit = 4000;

// Beyond this share of the surface a frame is drawn whole: cutting it saves nothing.
constexpr double wholeShare = 0.6;

// A frame's change is drawn in at most this many parts. Two parts closer than this many pixels
// of area wasted are drawn as one: each pass over the calls costs about that.
constexpr std::size_t maxParts = 4;
constexpr long long partJoinSlack = 8192;

// A part kept for the frames after it is drawn larger by its own size each way, else by this
// many pixels, and only while it is at most this fraction of the surface.
constexpr int keepMargin = 8;
// A kept copy is made again from a later call once that has been the first change for this many
// frames running.
constexpr int settledFrames = 8;
constexpr long long keptShare = 16;

// A surface size nobody passes: the clip of a canvas that was not told its size.
constexpr int unbounded = 1 << 24;

std::uint64_t mixIn(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}

std::uint64_t mixIn(std::uint64_t h, float v) { return mixIn(h, std::uint64_t(std::bit_cast<std::uint32_t>(v))); }

std::uint64_t mixIn(std::uint64_t h, std::string_view bytes) {
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    h = mixIn(h, word);
  }
  std::uint64_t tail = bytes.size();
  for (; at < bytes.size(); ++at) tail = (tail << 8) | std::uint8_t(bytes[at]);
  return mixIn(h, tail);
}

bool isState(opKind k) { return k <= opKind::clipRRect; }

long long area(pixelRect r) { return r.empty() ? 0 : (long long)(r.x1 - r.x0) * (r.y1 - r.y0); }

int floorPx(float v) { return static_cast<int>(std::clamp(std::floor(v), -float(unbounded), float(unbounded))); }
int ceilPx(float v) { return static_cast<int>(std::clamp(std::ceil(v), -float(unbounded), float(unbounded))); }
int roundPx(float v) { return static_cast<int>(std::clamp(std::round(v), -float(unbounded), float(unbounded))); }

bool whole(float v) { return std::abs(v - std::round(v)) < 1e-3f; }

}  // namespace

pixelRect unite(pixelRect a, pixelRect b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

pixelRect intersect(pixelRect a, pixelRect b) {
  pixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  return r.empty() ? pixelRect{} : r;
}

pixelRect inflate(pixelRect r, int by) {
  if (r.empty()) return r;
  return {r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by};
}

void canvas::begin(deviceContext dc, float sc, int width, int height) {
  scale = sc;
  fade = 1;
  g = gfx::createFromHdc(dc);
  ++shadeFrame;
  gfx::setSmoothingMode(g, 4);       // anti-alias
  gfx::setTextRenderingHint(g, 3);   // anti-alias with grid fit
  gfx::setPixelOffsetMode(g, 4);     // half-pixel offset: a whole-pixel rectangle covers whole pixels
  gfx::setInterpolationMode(g, 5);   // nearest neighbour: stretched bitmaps repeat whole pixels
  gfx::setCompositingQuality(g, 1);  // high speed
  // Texts that change every frame (download figures) add an entry per frame; a wholesale clear
  // now and then is cheaper than tracking what is still in use.
  if (meas.size() > measureCacheLimit) meas.clear();
  if (shadeScale != sc) {
    dropShades();
    shadeScale = sc;
  }
  pixelRect size = width > 0 && height > 0 ? pixelRect{0, 0, width, height} : pixelRect{0, 0, unbounded, unbounded};
  if (!(size == surface_)) prevValid_ = false;
  surface_ = size;
  cut_ = size;
  clipsOwed_.clear();
  clipsOwed_.reserve(8);
  restartFrame();
}

void canvas::forget() {
  prevValid_ = false;
  gfx::deleteShade(under_.pixels);
  under_ = {};
  dropKeeps();
}

void canvas::dropKeeps() {
  for (partKeep& k : keeps_) {
    gfx::deleteShade(k.pixels);
    k = {};
  }
}

void canvas::restartFrame() {
  ops_.clear();
  opText_.clear();
  states_.clear();
  now_ = {};
  now_.at.clip = surface_;
  now_.at.pixelClip = surface_;
  now_.sig = mixIn(0, scale);
  saves_ = 0;
  saveAt_.clear();
  at_ = &now_.at;
}

std::uint32_t canvas::save() {
  drawOp op{.kind = opKind::save};
  if (!retained) {
    payClips();
    op.token = gfx::saveGraphics(g);
  }
  else op.token = ++saves_;
  keep(op, {}, 0);
  return op.token;
}

void canvas::restore(std::uint32_t state) {
  drawOp op{.kind = opKind::restore};
  op.token = state;
  keep(op, {}, 0);
}

void canvas::translate(float dx, float dy) {
  drawOp op{.kind = opKind::translate};
  op.v[0] = dx;
  op.v[1] = dy;
  keep(op, {}, 0);
}

void canvas::scaleAbout(float cx, float cy, float k) {
  drawOp op{.kind = opKind::scaleAbout};
  op.v[0] = cx;
  op.v[1] = cy;
  op.v[2] = k;
  keep(op, {}, 0);
}

void canvas::clipRect(float x, float y, float w, float h) {
  drawOp op{.kind = opKind::clipRect};
  op.v = {x, y, w, h};
  keep(op, {}, 0);
}

void canvas::clipRRect(float x, float y, float w, float h, float r) {
  drawOp op{.kind = opKind::clipRRect};
  op.v = {x, y, w, h, r};
  keep(op, {}, 0);
}

void canvas::fillRRect(argb c, float x, float y, float w, float h, float r) {
  drawOp op{.kind = opKind::fillRRect, .c1 = c};
  op.v = {x, y, w, h, r};
  keep(op, {x, y, w, h}, 1);
}

void canvas::strokeRRect(argb c, float x, float y, float w, float h, float r, float width) {
  drawOp op{.kind = opKind::strokeRRect, .c1 = c};
  op.v = {x, y, w, h, r, width};
  keep(op, {x, y, w, h}, width / 2 + 1);
}

void canvas::fillRect(argb c, float x, float y, float w, float h) {
  drawOp op{.kind = opKind::fillRect, .c1 = c};
  op.v = {x, y, w, h};
  keep(op, {x, y, w, h}, 1);
}

void canvas::circle(argb c, float cx, float cy, float r) {
  drawOp op{.kind = opKind::circle, .c1 = c};
  op.v = {cx, cy, r};
  keep(op, {cx - r, cy - r, 2 * r, 2 * r}, 1);
}

void canvas::gradient(argb c1, argb c2, float x, float y, float w, float h, float r, float x1, float y1, float x2,
                      float y2) {
  drawOp op{.kind = opKind::gradient, .c1 = c1, .c2 = c2};
  op.v = {x, y, w, h, r, x1, y1, x2, y2};
  keep(op, {x, y, w, h}, 1);
}

void canvas::text(std::string_view txt, bool bold, bool mono, argb c, int single, float x, float y, float w, float h,
                  float size) {
  if (txt.empty() || !(w > 0)) return;
  if (textLog) textLog->emplace_back(txt);
  drawOp op{.kind = opKind::text, .c1 = c};
  op.flags = std::uint8_t((bold ? 1 : 0) | (mono ? 2 : 0) | (single == 1 ? 4 : 0));
  op.v = {x, y, w, h, size};
  // Glyphs may reach a little past the box they are laid out in.
  keep(op, {x, y, w, h}, 2, txt);
}

void canvas::shadow(argb c, float x, float y, float w, float h, float r, float blur, float dy) {
  drawOp op{.kind = opKind::shadow, .c1 = c};
  op.v = {x, y, w, h, r, blur, dy};
  float grow = 2.0f * float(shadowBlur(blur));
  keep(op, {x - grow, y - grow + dy, w + 2 * grow, h + 2 * grow}, 2);
}

void canvas::image(gfxBitmap* bmp, int srcW, int srcH, float x, float y, float w, float h) {
  drawOp op{.kind = opKind::image, .bmp = bmp};
  op.v = {x, y, w, h, float(srcW), float(srcH)};
  keep(op, {x, y, w, h}, 1);
}

void canvas::backdrop(argb base, argb tint1, argb tint2, float w, float h) {
  drawOp op{.kind = opKind::backdrop, .c1 = base, .c2 = tint1, .c3 = tint2};
  op.v = {w, h};
  // GDI draws it at whole pixels, at the translation, unscaled.
  keep(op, {0, 0, std::ceil(w), std::ceil(h)}, 1);
}

void canvas::scrim(argb c, float x, float y, float w, float h) {
  drawOp op{.kind = opKind::scrim, .c1 = c};
  op.v = {x, y, w, h};
  keep(op, {x, y, w, h}, 1);
}

void canvas::icon(iconKind kind, argb c, float x, float y, float size, float stroke) {
  drawOp op{.kind = opKind::icon, .c1 = c};
  op.flags = std::uint8_t(kind);
  op.v = {x, y, size, stroke};
  keep(op, {x, y, size, size}, size / 24 * stroke + 1);
}

pixelRect canvas::deviceBox(rectF local, float grow) const {
  const placement& at = now_.at;
  // `grow` is in the call's own units (a stroke's half width) and at least a device pixel.
  grow = std::max(grow, grow * at.k);
  float x0 = at.k * local.X + at.tx - grow, y0 = at.k * local.Y + at.ty - grow;
  float x1 = at.k * (local.X + local.W) + at.tx + grow, y1 = at.k * (local.Y + local.H) + at.ty + grow;
  if (!(x1 > x0) || !(y1 > y0)) return {};
  return intersect({floorPx(x0), floorPx(y0), ceilPx(x1), ceilPx(y1)}, at.clip);
}

void canvas::track(opKind kind, const float* v, std::uint32_t token) {
  placement& at = now_.at;
  switch (kind) {
    case opKind::save:
      now_.token = token;
      states_.push_back(now_);
      return;
    case opKind::restore: {
      // As GDI+ does: the state saved under that token comes back, and every later save is gone.
      auto it = std::find_if(states_.begin(), states_.end(), [&](const drawState& s) { return s.token == token; });
      if (it == states_.end()) return;
      now_ = *it;
      states_.erase(it, states_.end());
      return;
    }
    case opKind::translate:
      at.tx += at.k * v[0];
      at.ty += at.k * v[1];
      break;
    case opKind::scaleAbout:
      at.tx += at.k * v[0] * (1 - v[2]);
      at.ty += at.k * v[1] * (1 - v[2]);
      at.k *= v[2];
      break;
    case opKind::clipRect:
    case opKind::clipRRect: {
      float x0 = at.k * v[0] + at.tx, y0 = at.k * v[1] + at.ty;
      float x1 = x0 + at.k * v[2], y1 = y0 + at.k * v[3];
      bool plain = kind == opKind::clipRect && whole(x0) && whole(y0) && whole(x1) && whole(y1);
      // A whole-pixel clip is exactly those pixels (GDI draws to these bounds); any other is
      // bounded by every pixel it reaches into.
      pixelRect box;
      if (x1 > x0 && y1 > y0) {
        box = plain ? pixelRect{roundPx(x0), roundPx(y0), roundPx(x1), roundPx(y1)}
                    : pixelRect{floorPx(x0), floorPx(y0), ceilPx(x1), ceilPx(y1)};
      }
      at.clip = intersect(at.clip, box);
      at.plainClip = at.plainClip && plain;
      at.rectClips = at.rectClips && kind == opKind::clipRect;
      if (kind == opKind::clipRRect) {
        ++at.rounds;
        at.round = {x0, y0, x1 - x0, y1 - y0, at.k * v[4]};
      }
      // A pixel is inside when its centre is: from the one whose centre is at or after x0 to the
      // last whose centre is before x1.
      pixelRect centres;
      if (x1 > x0 && y1 > y0) centres = {ceilPx(x0 - 0.5f), ceilPx(y0 - 0.5f), ceilPx(x1 - 0.5f), ceilPx(y1 - 0.5f)};
      at.pixelClip = intersect(at.pixelClip, plain ? box : intersect(centres, box));
      break;
    }
    default:
      return;
  }
  for (int i = 0; i < 5; ++i) now_.sig = mixIn(now_.sig, v[i]);
  now_.sig = mixIn(now_.sig, std::uint64_t(kind));
}

void canvas::keep(drawOp& op, rectF local, float grow, std::string_view text) {
  if (op.kind == opKind::restore &&
      std::any_of(states_.begin(), states_.end(), [&](const drawState& s) { return s.token == op.token; })) {
    op.flags = liveRestore;
  }
  op.fade = fade;
  op.at = now_.at;
  bool state = isState(op.kind);
  if (!state) op.box = deviceBox(local, grow);
  if (retained) {
    op.textAt = std::uint32_t(opText_.size());
    op.textLen = std::uint32_t(text.size());
    opText_.append(text);
    std::uint64_t h = mixIn(now_.sig, std::uint64_t(op.kind) | std::uint64_t(op.flags) << 8);
    h = mixIn(h, std::uint64_t(op.c1) << 32 | op.c2);
    h = mixIn(h, std::uint64_t(op.c3));
    h = mixIn(h, op.fade);
    for (float v : op.v) h = mixIn(h, v);
    h = mixIn(h, std::uint64_t(reinterpret_cast<std::uintptr_t>(op.bmp)));
    h = mixIn(h, std::uint64_t(op.token));
    op.sig = mixIn(h, text);
    if (op.kind == opKind::save) saveAt_.push_back(ops_.size());
    ops_.push_back(op);
  } else {
    // Drawn at once: the text stays where the caller has it until the call returns.
    opText_.assign(text);
    op.textAt = 0;
    op.textLen = std::uint32_t(text.size());
    run(op);
  }
  if (state) track(op.kind, op.v.data(), op.token);
}

void canvas::run(drawOp& op) {
  const float* v = op.v.data();
  float was = fade;
  fade = op.fade;
  at_ = &op.at;
  switch (op.kind) {
    case opKind::save:
      if (retained) {
        payClips();
        op.state = gfx::saveGraphics(g);
      }
      break;
    case opKind::restore:
      // The clips still owed were made after the save: it drops them as it drops the others. A
      // restore of no live save changes nothing, GDI+'s clip included.
      if (op.flags & liveRestore) clipsOwed_.clear();
      if (!retained) {
        gfx::restoreGraphics(g, op.token);
        break;
      }
      // The save it undoes is the one numbered so, earlier in this frame.
      if (op.token >= 1 && op.token <= saveAt_.size()) gfx::restoreGraphics(g, ops_[saveAt_[op.token - 1]].state);
      break;
    case opKind::translate:
      payClips();  // owed clips are in the coordinates of the moment they were made
      gfx::translateWorldTransform(g, v[0], v[1], matrixPrepend);
      break;
    case opKind::scaleAbout:
      // Prepended, so a point goes through them last to first: moved so the centre is the
      // origin, scaled, moved back.
      payClips();
      gfx::translateWorldTransform(g, v[0], v[1], matrixPrepend);
      gfx::scaleWorldTransform(g, v[2], v[2], matrixPrepend);
      gfx::translateWorldTransform(g, -v[0], -v[1], matrixPrepend);
      break;
    case opKind::clipRect: gfx::setClipRect(g, v[0], v[1], v[2], v[3], combineIntersect); break;
    case opKind::clipRRect:
      // The program's own fills follow a rounded clip themselves; GDI+ is given it only when it
      // draws inside it.
      if (clipsOwed_.size() == clipsOwed_.capacity()) payClips();
      clipsOwed_.push_back({v[0], v[1], v[2], v[3], v[4]});
      break;
    case opKind::fillRRect: doFillRRect(op.c1, v[0], v[1], v[2], v[3], v[4]); break;
    case opKind::strokeRRect: doStrokeRRect(op.c1, v[0], v[1], v[2], v[3], v[4], v[5]); break;
    case opKind::fillRect: doFillRect(op.c1, v[0], v[1], v[2], v[3]); break;
    case opKind::circle: doCircle(op.c1, v[0], v[1], v[2]); break;
    case opKind::gradient: doGradient(op.c1, op.c2, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]); break;
    case opKind::text:
      doText(std::string_view(opText_).substr(op.textAt, op.textLen), op.flags & 1, op.flags & 2, op.c1,
             (op.flags & 4) ? 1 : 0, v[0], v[1], v[2], v[3], v[4]);
      break;
    case opKind::shadow: doShadow(op.c1, v[0], v[1], v[2], v[3], v[4], v[5], v[6]); break;
    case opKind::image: doImage(op.bmp, int(v[4]), int(v[5]), v[0], v[1], v[2], v[3]); break;
    case opKind::backdrop: doBackdrop(op.c1, op.c2, op.c3, v[0], v[1]); break;
    case opKind::scrim: doScrim(op.c1, v[0], v[1], v[2], v[3]); break;
    case opKind::icon: doIcon(iconKind(op.flags), op.c1, v[0], v[1], v[2], v[3]); break;
  }
  fade = was;
  at_ = &now_.at;
}

// Calls with the same signature draw the same pixels. The frames are matched by the run of calls
// they start with and the run they end with; in between, calls are compared pair by pair when
// both frames have as many there, else every one of them, the previous frame's and this one's,
// changed. Each changed box, grown by the cut's pixel, joins the part it meets or comes near
// enough that one pass costs less than two; beyond `maxParts`, the two parts whose union adds
// the least are joined. A halo at one end of the window and a progress bar at the other are
// two small parts, not the rectangle between them.
std::size_t canvas::damage(std::vector<pixelRect>& parts) const {
  parts.clear();
  auto add = [&](pixelRect r) {
    r = intersect(inflate(r, 1), surface_);
    if (r.empty()) return;
    for (std::size_t i = 0; i < parts.size();) {
      pixelRect both = unite(parts[i], r);
      if (!intersect(inflate(parts[i], 2), r).empty() || area(both) <= area(parts[i]) + area(r) + partJoinSlack) {
        r = both;
        parts.erase(parts.begin() + std::ptrdiff_t(i));
        i = 0;
      } else {
        ++i;
      }
    }
    parts.push_back(r);
    if (parts.size() <= maxParts) return;
    std::size_t bi = 0, bj = 1;
    long long least = -1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      for (std::size_t j = i + 1; j < parts.size(); ++j) {
        long long added = area(unite(parts[i], parts[j])) - area(parts[i]) - area(parts[j]);
        if (least < 0 || added < least) {
          least = added;
          bi = i;
          bj = j;
        }
      }
    }
    parts[bi] = unite(parts[bi], parts[bj]);
    parts.erase(parts.begin() + std::ptrdiff_t(bj));
  };
  std::size_t n = prevSigs_.size(), m = ops_.size();
  std::size_t shorter = std::min(n, m), head = 0, tail = 0;
  while (head < shorter && prevSigs_[head] == ops_[head].sig) ++head;
  while (tail < shorter - head && prevSigs_[n - 1 - tail] == ops_[m - 1 - tail].sig) ++tail;
  if (n == m) {
    for (std::size_t i = head; i < m - tail; ++i) {
      if (prevSigs_[i] == ops_[i].sig) continue;
      add(prevBoxes_[i]);
      add(ops_[i].box);
    }
    return head;
  }
  for (std::size_t i = head; i < n - tail; ++i) add(prevBoxes_[i]);
  for (std::size_t i = head; i < m - tail; ++i) add(ops_[i].box);
  return head;
}

// The signatures of the calls before `at` that reach into `area`, together: while they stay the
// same, so do the pixels they leave there.
std::uint64_t canvas::callsUnder(pixelRect area, std::size_t at) const {
  pixelRect reach = inflate(area, 2);
  std::uint64_t h = mixIn(0, std::uint64_t(at));
  for (std::size_t i = 0; i < at && i < ops_.size(); ++i) {
    if (!isState(ops_[i].kind) && !intersect(ops_[i].box, reach).empty()) h = mixIn(h, ops_[i].sig);
  }
  return h;
}

// The first call from `head` on that changed since the last frame and reaches into `area` (now or
// then); the number of calls when none does.
std::size_t canvas::firstChangeIn(pixelRect area, std::size_t head) const {
  pixelRect reach = inflate(area, 2);
  std::size_t n = prevSigs_.size(), m = ops_.size();
  for (std::size_t i = head; i < m; ++i) {
    if (isState(ops_[i].kind) || (n == m && prevSigs_[i] == ops_[i].sig)) continue;
    if (!intersect(ops_[i].box, reach).empty() || (i < n && !intersect(prevBoxes_[i], reach).empty())) return i;
  }
  return m;
}

void canvas::payClips() {
  if (!clipsOwed_.empty() && !clipPath_) clipPath_ = gfx::createPath(0);
  for (const std::array<float, 5>& c : clipsOwed_) {
    rrectPath(c[0], c[1], c[2], c[3], c[4], clipPath_);
    gfx::setClipPath(g, clipPath_, combineIntersect);
  }
  clipsOwed_.clear();
}

gfxGraphics* canvas::gdip() {
  payClips();
  return g;
}

std::size_t canvas::hiddenBefore(pixelRect area) const {
  for (std::size_t i = ops_.size(); i-- > 0;) {
    const drawOp& op = ops_[i];
    if (op.kind != opKind::fillRRect && op.kind != opKind::fillRect && op.kind != opKind::circle) continue;
    const placement& at = op.at;
    if (at.k != 1 || !at.plainClip || (alpha(op.c1, op.fade) >> 24) != 0xFF) continue;
    const float* v = op.v.data();
    bool covered = op.kind == opKind::circle
                       ? roundRectCovers(area, v[0] - v[2] + at.tx, v[1] - v[2] + at.ty, 2 * v[2], 2 * v[2], v[2])
                       : roundRectCovers(area, v[0] + at.tx, v[1] + at.ty, v[2], v[3],
                                         op.kind == opKind::fillRRect ? v[4] : 0);
    if (covered && intersect(area, at.clip) == area) return i;
  }
  return 0;
}

pixelRect canvas::end() {
  pixelRect changed = surface_;
  parts_.clear();
  if (retained && !g) {
    changed = {};
    prevValid_ = false;
  } else if (retained) {
    bool all = !prevValid_ || prevScale_ != scale;
    std::size_t head = 0;
    if (!all) {
      head = damage(parts_);
      long long drawn = 0;
      for (const pixelRect& p : parts_) drawn += area(p);
      all = double(drawn) > wholeShare * double(area(surface_));
    }
    if (all) parts_.assign(1, surface_);
    prevValid_ = true;
    // Under a scrim, the page kept from an earlier frame stands for every call before it.
    std::size_t scrim = ops_.size();
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < ops_.size() && scrim == ops_.size(); ++i) {
      if (ops_[i].kind == opKind::scrim) scrim = i;
      else before = mixIn(before, ops_[i].sig);
    }
    if (scrim == ops_.size() && under_.pixels) {
      gfx::deleteShade(under_.pixels);
      under_ = {};
    }
    // Only an animation, changing from the same call frame after frame, gains by keeping a part.
    bool keeping = !all && scrim == ops_.size() && surface_.x1 < unbounded && surface_.y1 < unbounded;
    bool animating = keeping && head > 0 && head < ops_.size() && head == prevHead_;
    prevHead_ = all ? 0 : head;
    ++frames_;
    // Every part is drawn from the state the frame began in.
    std::uint32_t start = parts_.size() > 1 ? gfx::saveGraphics(g) : 0;
    changed = {};
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      if (p > 0) {
        gfx::restoreGraphics(g, start);
        start = gfx::saveGraphics(g);
      }
      pixelRect part = all ? surface_ : parts_[p];
      partKeep *from = nullptr, *into = nullptr, *stale = nullptr;
      std::size_t at = 0;
      if (keeping) {
        for (partKeep& k : keeps_) {
          if (k.pixels && k.surface == surface_ && k.scale == scale && intersect(k.rect, part) == part &&
              k.calls == callsUnder(k.rect, k.at)) {
            from = &k;
            at = k.at;
            break;
          }
        }
        // A copy kept from before calls that have since settled (a bar's fill that was still
        // growing) is made again, in its own place, from the animation's own first call; not
        // while an earlier call still changes now and then.
        if (from && animating) {
          if (firstChangeIn(part, head) <= at) {
            from->behind = 0;
          } else if (++from->behind >= settledFrames) {
            stale = from;
            from = nullptr;
          }
        }
      }
      if (!from && animating) {
        // None to start from: the part is drawn larger, by its own size each way, and kept as
        // the calls before its first change left it, so that the next frames' parts (a halo a
        // little wider, a shine moved on) fit in it.
        at = firstChangeIn(part, head);
        int w = std::max(keepMargin, part.x1 - part.x0), h = std::max(keepMargin, part.y1 - part.y0);
        pixelRect grown = intersect({part.x0 - w, part.y0 - h, part.x1 + w, part.y1 + h}, surface_);
        if (area(grown) > area(surface_) / keptShare) grown = intersect(inflate(part, keepMargin), surface_);
        if (at > 0 && at < ops_.size() && area(grown) <= area(surface_) / keptShare) {
          part = grown;
          into = stale ? stale
                       : &*std::min_element(keeps_.begin(), keeps_.end(),
                                            [](const partKeep& a, const partKeep& b) { return a.used < b.used; });
        }
      }
      bool captured = drawPart(part, all, scrim, before, at, from, into);
      if (from) from->used = frames_;
      if (captured) {
        *into = {into->pixels, part, at, callsUnder(part, at), surface_, scale, frames_, 0};
      } else if (into) {
        gfx::deleteShade(into->pixels);
        *into = {};
      }
      parts_[p] = all ? surface_ : intersect(inflate(part, 1), surface_);
      changed = unite(changed, parts_[p]);
    }
    if (parts_.size() > 1) gfx::restoreGraphics(g, start);
    cut_ = surface_;
    prevScale_ = scale;
    prevSigs_.resize(ops_.size());
    prevBoxes_.resize(ops_.size());
    for (std::size_t i = 0; i < ops_.size(); ++i) {
      prevSigs_[i] = ops_[i].sig;
      prevBoxes_[i] = ops_[i].box;
    }
  }
  // A frame drawn at once is not kept: a retained frame after it starts whole.
  if (!retained) {
    prevValid_ = false;
    parts_.assign(1, surface_);
  }
  restartFrame();
  gfx::deleteGraphics(g);
  g = nullptr;
  return changed;
}

// One part of a retained frame: GDI+ is cut to it, and every call reaching near it is drawn again
// whole inside it, so how GDI+ rounds the cut's edges cannot leave a pixel half drawn.
bool canvas::drawPart(pixelRect part, bool all, std::size_t scrim, std::uint64_t before, std::size_t head,
                      const partKeep* copy, partKeep* into) {
  cut_ = part;
  clipsOwed_.clear();
  pixelRect reach = all ? surface_ : inflate(cut_, 2);
  if (!all) {
    gfx::setClipRect(g, float(cut_.x0), float(cut_.y0), float(cut_.x1 - cut_.x0), float(cut_.y1 - cut_.y0),
                     combineReplace);
  }
  // What an opaque fill covers whole hides every call before it: those are not drawn. A kept
  // part stands for every call before the first that changed.
  std::size_t from = all ? 0 : hiddenBefore(cut_);
  if (copy && from < head) {
    gfx::coverFromShade(g, copy->pixels, copy->rect.x0, copy->rect.y0, cut_);
    from = head;
  }
  // Pixels are kept only where the calls before `head` were drawn: when the cover at `head` hides
  // them, nothing under it is on the surface yet.
  if (into && from >= head) into = nullptr;
  bool captured = false;
  bool kept = scrim < ops_.size() && under_.pixels && under_.at == scrim && under_.calls == before &&
              under_.surface == surface_ && under_.scale == scale;
  for (std::size_t i = 0; i < ops_.size(); ++i) {
    drawOp& op = ops_[i];
    if (into && i == head) {
      into->pixels = gfx::captureShade(g, into->pixels, cut_);
      captured = into->pixels != nullptr;
    }
    bool folded = false;
    if (i == scrim && from <= scrim) {
      if (kept) {
        // A scrim over all of the cut is blended in the same pass as the copy.
        argb over = 0;
        const placement& at = op.at;
        if (at.k == 1 && at.plainClip) {
          const float* v = op.v.data();
          pixelRect box{int(std::lround(v[0] + at.tx)), int(std::lround(v[1] + at.ty)),
                        int(std::lround(v[0] + v[2] + at.tx)), int(std::lround(v[1] + v[3] + at.ty))};
          if (intersect(intersect(box, at.clip), cut_) == cut_) {
            over = alpha(op.c1, op.fade);
            folded = true;
          }
        }
        gfx::coverFromShade(g, under_.pixels, surface_.x0, surface_.y0, cut_, over);
      } else if (cut_ == surface_ && surface_.x1 < unbounded && surface_.y1 < unbounded) {
        under_.pixels = gfx::captureShade(g, under_.pixels, surface_);
        under_ = {under_.pixels, scrim, before, surface_, scale};
        if (!under_.pixels) under_ = {};
      }
    }
    if (folded) continue;
    if (isState(op.kind) || (i >= from && (!kept || i >= scrim) && !intersect(op.box, reach).empty())) {
      run(op);
    }
  }
  return captured;
}

void canvas::doScrim(argb c, float x, float y, float w, float h) {
  argb faded = alpha(c, fade);
  if ((faded >> 24) == 0 || !(w > 0) || !(h > 0)) return;
  const placement& at = *at_;
  if (at.k == 1 && at.plainClip) {
    pixelRect box{int(std::lround(x + at.tx)), int(std::lround(y + at.ty)), int(std::lround(x + w + at.tx)),
                  int(std::lround(y + h + at.ty))};
    gfx::blendColour(g, faded, box, intersect(at.clip, cut_));
    return;
  }
  doFillRect(c, x, y, w, h);
}

}  // namespace veltrania
