// The option picker: a sheet centred over a darkened window listing options, one of them marked
// as current; a click on a row hands that option to the caller, a click on the darkened area or
// the close button closes it without a choice.
#include <algorithm>

#include "uikit/ui.h"

namespace veltrania {

using namespace std::chrono_literals;

namespace {

constexpr argb scrimLight = 0x520F172A;
constexpr argb scrimDark = 0x80000000;

}  // namespace

void ui::openPicker(std::string title, std::vector<pickOption> options, std::int64_t selected,
                    std::function<void(const pickOption&)> onPick) {
  pick = {true, now, std::move(title), "", std::move(options), selected, std::move(onPick)};
  pickScroll = 0;
  ++sheets;
  // The focus goes into the sheet, to the current option, and comes back when it closes. For a
  // keyboard user the list also scrolls to that option; for a mouse user it opens at the top.
  if (!isPickerID(focus)) focusBeforePick = focus;
  std::size_t row = 0;
  for (std::size_t i = 0; i < pick.options.size(); ++i) {
    if (pick.options[i].value == selected) row = i;
  }
  focus = pick.options.empty() ? "pick:close" : pickRowID(row);
  pickReveal = focusShown;
}

void ui::ask(std::string title, std::string message, std::vector<pickOption> choices, std::int64_t selected,
             std::function<void(const pickOption&)> onPick) {
  openPicker(std::move(title), std::move(choices), selected, std::move(onPick));
  pick.message = std::move(message);
  // Keyboard or not, the default answer is where Enter goes.
  focusShown = true;
}

void ui::drawPicker() {
  if (!pick.open) return;
  float p = appear(pick.since, 0ms, 200ms);

  // Clicks first: the sheet is gone in the frame that handles one, and leaves no rectangle behind
  // to swallow the next click. The frame loop has already dropped every click that is not the
  // picker's.
  if (clicked("pick:scrim") || clicked("pick:close")) {
    pick.open = false;
    return;
  }
  // A row's click comes by its id, whether the row shows or was scrolled out (Enter on its focus).
  if (std::optional<std::size_t> i = pickRowOf(click); i && *i < pick.options.size() && clicked(pickRowID(*i))) {
    pick.open = false;
    // The callback may open the picker again, which replaces what it holds.
    pickOption chosen = pick.options[*i];
    std::function<void(const pickOption&)> onPick = std::move(pick.onPick);
    if (onPick) onPick(chosen);
    return;
  }
  noteList("pick", pick.options.size());
  // Under the sheet the page takes no clicks: a screen reader finds only the sheet.
  access.clear();
  accessOpen.clear();

  area("pick:scrim", 0, 0, w, h, false);
  c.scrim(alpha(palette().darkMode ? scrimDark : scrimLight, p), 0, 0, w, h);
  const theme& t = palette();

  if (!pick.message.empty()) {
    drawQuestion(p);
    return;
  }

  float rh = c.s(58), pitch = rh + c.s(6);
  float ch = float(pick.options.size()) * pitch - c.s(6);
  float hh = c.s(56), bm = c.s(18);
  float lh = std::max(0.0f, std::min(ch, 0.75f * h - hh - bm));
  pickMax = std::max(0.0f, ch - lh);
  if (std::optional<std::size_t> row = pickRowOf(focus); pickReveal && row && *row < pick.options.size()) {
    float rt = float(*row) * pitch;
    if (rt < pickScroll) {
      pickScroll = rt;
    } else if (rt + rh > pickScroll + lh) {
      pickScroll = rt + rh - lh;
    }
  }
  pickReveal = false;
  pickScroll = clampF(pickScroll, 0, pickMax);
  float sw = std::min(c.s(460), w - c.s(48));
  float sh = hh + lh + bm;
  float sx = (w - sw) / 2, sy = (h - sh) / 2;

  std::uint32_t state = sheet(p, sx, sy, sw, sh);
  float il = sx + bm, iw = sw - 2 * bm;
  float top = sy + hh, bottom = top + lh;

  // Every option is told, also those scrolled out of the list, as a screen reader lists them all.
  beginGroup("pick:list", accessRole::list, pick.title, il, top, iw, lh);
  for (std::size_t i = 0; i < pick.options.size(); ++i) {
    const pickOption& o = pick.options[i];
    float rt = top + float(i) * pitch - pickScroll;
    // Where the row shows: the part inside the list, as for the pointer.
    float visTop = std::max(rt, top), visBottom = std::min(rt + rh, bottom);
    bool shows = visBottom > visTop;
    accessItem& e = tell(scratch.join({"pick:", scratch.number(std::int64_t(i))}), accessRole::listItem, o.title, il,
                         shows ? visTop : rt, iw, shows ? visBottom - visTop : rh);
    if (!o.sub.empty()) e.name.append("，").append(o.sub);
    e.action = true;
    e.selected = o.value == pick.selected;
    e.offscreen = !shows;
  }
  endGroup();

  std::uint32_t clipped = c.save();
  c.clipRect(il, top, iw, lh);
  // Only the rows in the list's window are drawn; the span found by arithmetic may hold one more
  // at either end, which the test in the loop leaves out.
  rowSpan shown = rowsWithin(pickScroll, pickScroll + lh, 0, rh, pitch, pick.options.size());
  for (std::size_t i = shown.first; i < shown.end; ++i) {
    const pickOption& o = pick.options[i];
    float rt = top + float(i) * pitch - pickScroll;
    if (rt + rh <= top || rt >= bottom) continue;
    std::string id = pickRowID(i);
    // Only the part of a row inside the list takes the pointer.
    float visTop = std::max(rt, top), visBottom = std::min(rt + rh, bottom);
    behaviour row = behave(id, il, visTop, iw, visBottom - visTop, {c.s(14)});
    float rowHover = anim(id, "#h").to(*this, 120ms, boolf(row.hovered));
    bool selected = o.value == pick.selected;
    if (selected) {
      c.fillRRect(alpha(t.accentSoft, 1.3f + 0.4f * rowHover), il, rt, iw, rh, c.s(14));
      c.icon(iconCheck, t.accent, il + iw - c.s(34), rt + (rh - c.s(18)) / 2, c.s(18), 2.6f);
    } else {
      c.fillRRect(alpha(t.accentSoft, rowHover), il, rt, iw, rh, c.s(14));
    }
    argb titleColour = selected ? t.accentText : t.textMain;
    float tx = il + c.s(14), tw = iw - c.s(58);
    if (!o.sub.empty()) {
      sizeF a = c.measure(o.title, true, false, 13.5f, 0);
      sizeF b = c.measure(o.sub, false, false, 12, 0);
      float ty = rt + (rh - a.H - c.s(2) - b.H) / 2;
      c.text(o.title, true, false, titleColour, 1, tx, ty, tw, a.H + 1, 13.5f);
      c.text(o.sub, false, false, t.textSub, 1, tx, ty + a.H + c.s(2), tw, b.H + 1, 12);
    } else {
      sizeF a = c.measure(o.title, true, false, 13.5f, 0);
      c.text(o.title, true, false, titleColour, 1, tx, rt + (rh - a.H) / 2, tw, a.H + 1, 13.5f);
    }
  }
  c.restore(clipped);
  c.fade = 1;
  c.restore(state);
  endGroup();
  tellSheet();
}

// The sheet itself, as far along its entrance as `p`: shadow, surface, title and close button. The
// canvas state it changed is restored with the number it returns.
std::uint32_t ui::sheet(float p, float sx, float sy, float sw, float sh) {
  const theme& t = palette();
  float bm = c.s(18), iw = sw - 2 * bm;
  std::uint32_t state = c.save();
  c.fade = p;
  c.translate(0, c.s(10) * (1 - p));
  c.scaleAbout(sx + sw / 2, sy + sh / 2, 0.96f + 0.04f * p);
  c.shadow(alpha(t.shade, 2.2f), sx, sy, sw, sh, c.s(22), c.s(40), c.s(18));
  c.fillRRect(t.surface, sx, sy, sw, sh, c.s(22));
  area("pick:sheet", sx, sy, sw, sh, false);
  // The sheet holds what is told until its drawing ends.
  beginGroup("pick:sheet", accessRole::dialog, pick.title, sx, sy, sw, sh);

  sizeF tm = c.measure(pick.title, true, false, 15.5f, 0);
  c.text(pick.title, true, false, t.textMain, 1, sx + bm + c.s(4), sy + c.s(18), iw - c.s(44), tm.H + 1, 15.5f);
  float bx = sx + sw - bm - c.s(30), by = sy + c.s(13), bs = c.s(30);
  behaviour close = behave("pick:close", bx, by, bs, bs, {bs / 2});
  float hover = anim("pick:close#h").to(*this, 120ms, boolf(close.hovered));
  c.circle(alpha(t.accentSoft, 0.6f + hover), bx + bs / 2, by + bs / 2, c.s(15));
  c.icon(iconClose, mix(t.textSub, t.accentText, hover), bx + c.s(7), by + c.s(7), c.s(16), 2.4f);
  tell("pick:close", accessRole::button, "关闭", bx, by, bs, bs).action = true;
  return state;
}

// The question's sheet: title and close button as the list's, the message, and the choices as
// buttons in a row at the bottom right.
void ui::drawQuestion(float p) {
  const theme& t = palette();
  float hh = c.s(56), bm = c.s(18), gap = c.s(10);
  float sw = std::min(c.s(440), w - c.s(48));
  float il = (w - sw) / 2 + bm, iw = sw - 2 * bm;
  sizeF mm = c.measure(pick.message, false, false, 13, iw - c.s(8));
  float bh = 0;
  for (const pickOption& o : pick.options) bh = std::max(bh, btnHeight({btnPrimary, o.title}));
  float sh = hh + mm.H + c.s(22) + bh + bm;
  float sx = (w - sw) / 2, sy = (h - sh) / 2;

  std::uint32_t state = sheet(p, sx, sy, sw, sh);

  c.text(pick.message, false, false, t.textSub, 0, il + c.s(4), sy + hh, iw - c.s(8) + 1, mm.H + 1, 13);
  tell("pick:message", accessRole::text, pick.message, il + c.s(4), sy + hh, iw - c.s(8), mm.H);

  // Right to left from the sheet's inner edge, so the last choice sits in the corner.
  float right = il + iw, top = sy + sh - bm - bh;
  std::size_t firstTold = access.size();
  for (std::size_t i = pick.options.size(); i-- > 0;) {
    const pickOption& o = pick.options[i];
    btnOpts opts{o.value == pick.selected ? btnPrimary : btnSoft, o.title};
    float bw = btnWidth(opts);
    right -= bw;
    button(pickRowID(i), right, top, bw, opts);
    right -= gap;
  }
  // A screen reader reads the choices as they stand, left to right.
  for (std::size_t i = firstTold, j = access.size(); i + 1 < j; ++i, --j) std::swap(access[i], access[j - 1]);
  c.fade = 1;
  c.restore(state);
  endGroup();
  tellSheet();
}

// Every sheet names its rows and buttons "pick:0", "pick:1" …: for screen readers each opening's
// elements are new ones, so that an element held from a sheet gone never answers for (and
// presses) what a later sheet has under the same id.
void ui::tellSheet() {
  std::string_view opening = scratch.number(static_cast<long long>(sheets));
  for (std::size_t i = 0; i < access.size(); ++i) {
    accessItem& e = access[i];
    e.hitId.assign(e.key);
    e.key.append("@").append(opening);
  }
}

}  // namespace veltrania
