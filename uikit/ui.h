// The immediate-mode toolkit. Nothing on screen outlives a frame: the window's owner draws every
// frame again from its own state, and every interactive element records a hit rectangle under a
// string id. Mouse events are tested against the previous frame's rectangles; a finished click is
// handed to the element that draws itself under that id in the next frame. A frame:
//
//   u.beginFrame(now);                  the frame's time; rectangles and texts start afresh
//   ...                                 the owner's own start (its state, u.isDark)
//   u.beginPage();                      the backdrop and the scrolled page
//   ...                                 sections down the page (beginSection/endSection)
//   u.endPage(contentHeight);
//   u.endFrame();                       scrollbar, picker, focus ring, toast; rectangles kept
//
// The toolkit knows nothing of what it draws for: `ui` holds only the frame's own state, which
// belongs to the UI thread and is never locked. Lengths in layout code are logical pixels times
// `s` (the canvas scale); mouse and hit coordinates, `w` and `h` are device pixels of the client
// area.
//
// Contents: hits, keys, animations, the picker, buttons · the `ui` record · free helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "canvas/canvas.h"
#include "core/clock.h"
#include "uikit/scratch.h"
#include "uikit/theme.h"

namespace veltrania {

class ui;

// An interactive rectangle of one frame; y already includes the page's scroll offset.
struct hit {
  std::string id;
  float x = 0, y = 0, w = 0, h = 0;
  bool hand = false;       // the pointer shows the hand over it
  bool focusable = false;  // takes the keyboard focus; Enter and Space click it
  float radius = 0;        // corner radius of the element's shape, for the focus ring
};

// An element of a frame that has a place in the tab order but no rectangle: `at` is the number of
// rectangles recorded before it, and `y` its top, scrolled like a rectangle's. Either it is drawn
// disabled: it takes no focus, but keeps one it had (a button that waits for its task); or it is
// laid out beyond the window and not drawn (a table row scrolled away), and then it is a tab stop
// like one drawn, `h` tall, which Tab scrolls into view.
struct inertMark {
  std::string id;
  std::size_t at = 0;
  float y = 0, h = 0;
  bool tabStop = false;
};

// The rows of a list from `first` up to, not including, `end`.
struct rowSpan {
  std::size_t first = 0, end = 0;
};

// A list laid out in a frame, of which only the rows in view are drawn, and how many rows it has.
struct listMark {
  std::string id;
  std::size_t rows = 0;
};

// The elements recorded by one frame. The slots are kept from frame to frame and written over, so
// that recording the same elements again allocates nothing, however long their ids.
template <class T>
class slotList {
 public:
  void clear() { n_ = 0; }
  // A slot at the end, holding what the slot held before: the caller sets every field.
  T& add() {
    if (n_ == items_.size()) items_.emplace_back();
    return items_[n_++];
  }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + n_; }

 private:
  std::vector<T> items_;
  std::size_t n_ = 0;
};

// What an element is to a screen reader.
enum class accessRole : std::uint8_t {
  text,      // a line or paragraph to read
  heading,   // a panel's or sheet's title
  button,    // pressed by its default action
  list,      // holds listItems
  listItem,  // a row of a list; pressed by its default action when it has one
  dialog,    // the picker's sheet
  alert,     // a toast: read out when it appears
  progress,  // the download's bar; its value is the percentage
};

// One element of a frame as a screen reader is told of it. Its rectangle is in client device
// pixels, scrolled like a hit rectangle, where the element rests (not where an entrance or a hover
// lift has moved it for the moment).
struct accessItem {
  std::string key;    // names the element from frame to frame: its hit id, or a key of the screen's
  std::string hitId;  // the hit id its default action clicks and the focus names, when not its key
  std::string name;   // what it reads, as the window shows it
  std::string value;  // read after the name: a progress bar's percentage; usually empty
  accessRole role = accessRole::text;
  float x = 0, y = 0, w = 0, h = 0;
  std::size_t parent = 0;  // 1 + the index of its container in the frame's list; 0 for the window
  bool action = false;     // its default action clicks the hit id `clicks()`
  bool disabled = false;   // drawn as unavailable
  bool selected = false;   // the current row of a list
  bool offscreen = false;  // beyond the window: scrolled out, or laid out and not drawn
  bool live = false;       // read out when it appears or changes (toasts, errors)
  bool operator==(const accessItem&) const = default;
  std::string_view clicks() const { return hitId.empty() ? key : hitId; }
};

// How a clickable element takes part in a frame.
struct hitStyle {
  float radius = 0;        // its corner radius, for the focus ring
  bool disabled = false;   // drawn, but takes neither pointer nor focus nor clicks
  bool focusable = true;   // false: hover only, with the arrow pointer (a table row)
};

// What a clickable element learns in a frame.
struct behaviour {
  bool hovered = false;  // the pointer is over it
  bool pressed = false;  // held down on it, with the pointer still over it
  bool clicked = false;  // a click, or Enter or Space on its focus, reached it in this frame
};

// The keys the window reacts to; the window host translates its virtual-key codes.
enum class key { tab, enter, space, escape, up, down, home, end, reload, copy };

struct keyPress {
  key k = key::tab;
  bool shift = false;
  bool repeat = false;
};

// One animated value.
struct anim {
  float v = 0;
  // Moves v towards `target` by exponential smoothing with time constant `tau` over the frame's
  // dt, snapping once within 0.003; while it has not arrived it keeps frames coming (`animating`).
  float to(ui& u, duration tau, float target);
};

// One row of the option picker.
struct pickOption {
  std::int64_t value = 0;  // the caller's identifier, compared with `picker::selected`
  std::string name;        // the caller's machine name (a group's name)
  std::string title;       // first line, bold
  std::string sub;         // second line; empty for none
};

// The one modal element: a sheet of options over a darkened window. While it is open the frame
// drops every click that is not one of its own ("pick:…"). A question is the same sheet with a
// message, whose options are buttons in a row (the selected one the default, on the right).
struct picker {
  bool open = false;
  timePoint since{};  // its entrance runs from here
  std::string title;
  std::string message;  // a question's text; empty for a list
  std::vector<pickOption> options;
  std::int64_t selected = 0;  // the value marked as current
  std::function<void(const pickOption&)> onPick;  // called after the sheet has closed
};

enum btnKind : int {
  btnPrimary = 0,   // accent fill, white label, coloured shadow, hover shine
  btnGradient = 1,  // like primary on a diagonal accent-to-magenta gradient
  btnSoft = 2,      // accent tint that deepens on hover
  btnGhost = 3,     // compact; no surface at rest; never moves
  btnWhite = 4,     // white with a dark soft shadow
  btnGlass = 5,     // translucent white
  btnSelect = 6,    // raised tile, label at the left, chevron at the right
};

// A button's look for one frame; the label is only looked at while the button draws.
struct btnOpts {
  btnKind kind = btnPrimary;
  std::string_view text;
  iconKind icon = iconDownload;
  bool hasIcon = false;
  bool trailing = false;  // icon after the label
  bool small = false;
  bool disabled = false;
};

// A button's size in device pixels, except the label size, which is logical like every font size.
struct btnSizes {
  float height = 0, radius = 0, pad = 0;
  fontSpec font;
};

// The page's column: its left edge and width in device pixels.
struct pageColumn {
  float x = 0, w = 0;
};

// A section playing its entrance, between beginSection and endSection.
struct sectionMark {
  bool moving = false;
  std::uint32_t state = 0;
  float viewTop = 0, viewBottom = 0;  // the page's view outside the section
};

class ui {
 public:
  explicit ui(canvas cv);

  // Asks the window for a frame; callable from any thread. The window host puts in its frame
  // request before anything else may call it.
  std::function<void()> invalidate = [] {};

  // ---- frame and input state
  canvas c;
  float scale = 1;       // DPI scale, set by the window host; the canvas is begun with it
  float w = 0, h = 0;    // client size, set before each frame
  bool isDark = false;   // the palette of this frame, set by the owner before the page
  bool focused = true;   // the window is active
  timePoint now{};       // this frame's time
  timePoint last{};      // the previous frame's; zero before the first frame
  timePoint start{};     // the first frame's: origin of entrances and ambient loops
  duration dt{};         // time since the previous frame, clamped to 0 … 50 ms
  bool animating = false;  // something moved this frame: frames come every 15 ms
  bool decor = false;      // only ambient decoration moved: every 33 ms while focused
  float mx = 0, my = 0;
  bool mouseIn = false;
  bool down = false;
  std::string hot;     // topmost id under the mouse
  std::string active;  // id that was hot when the button went down
  std::string click;   // a completed click waiting for its element in the next frame
  slotList<hit> hits;      // being recorded by this frame
  slotList<hit> prevHits;  // the previous frame's; all hit testing uses these
  float offY = 0;             // added to every recorded rectangle: −scroll while the page draws
  float scroll = 0, scrollTo = 0, contentH = 0;
  // What the window shows of the page, in the coordinates the page is laid out in: the scroll and,
  // inside a section playing its entrance, its shift and zoom taken back. Outside the page, the
  // window itself.
  float viewTop = 0, viewBottom = 0;
  slotList<listMark> lists;  // this frame's, for the frame record
  std::unordered_map<std::string, veltrania::anim> anims;
  std::string animKey;  // anim's key buffer, reused
  bool modal = false;
  float pickScroll = 0, pickMax = 0;
  bool pickReveal = false;  // the next frame scrolls the list to the focused row
  // Keyboard focus: the element's id, kept across frames ("" for none). The ring shows only after
  // a key moved or used it, and a mouse press hides it again.
  std::string focus;
  bool focusShown = false;
  std::string focusBeforePick;  // where focus returns when the picker closes
  // Elements without a rectangle (disabled, or out of view) of this frame and the previous one.
  slotList<inertMark> inert, prevInert;
  std::string command;  // a keyboard shortcut ("copy", "reload") waiting for the next frame
  // Keys pressed while a click or shortcut waits for its frame: each is used after the frame
  // before it, so that it acts on what that one left.
  std::vector<keyPress> keysWaiting;
  float prevScroll = 0;  // the page's scroll in the previous frame, which its rectangles include
  // A click or a shortcut came into this frame (or into one dropped for it): what it changes may
  // show in elements drawn before the one that took it (a pick in the sheet changes the page under
  // it), so one more frame follows.
  bool input = false;
  std::uint32_t pageState = 0;  // the graphics state saved while the page draws
  // Sizes of the frame before (see `lastSize`), and whether this frame laid one out differently.
  std::vector<std::pair<std::string, float>> sizes;
  bool layoutMoved = false;
  bool redrawing = false;  // the frame before was dropped, and this one draws it again

  // What a screen reader is told of the frame: recorded as the frame draws, compared with the
  // frame before when it ends. `accessVersion` counts the frames whose list differed, so that a
  // reader of the list builds its own copy only when something in it changed.
  slotList<accessItem> access, prevAccess;
  std::uint64_t accessVersion = 0;
  std::vector<std::size_t> accessOpen;  // containers open while the frame draws, innermost last

  // ---- what the widgets keep
  picker pick;
  veltrania::anim prog;  // displayed fill of the one progress bar
  std::uint64_t sheets = 0;  // sheets opened so far: each sheet's elements are new for screen readers
  std::string toastMsg;
  timePoint toastAt{};
  std::uint64_t toasts = 0;  // toasts shown so far: each is its own element for screen readers
  std::map<std::string, timePoint, std::less<>> sweepStart;  // button id → when its shine began
  std::map<std::string, bool, std::less<>> sweepOn;          // button id → hovered in its last frame
  std::vector<std::string> drawnTexts;  // this frame's texts, when the canvas is told to keep them
  scratchText scratch;                  // texts made for this frame

  // ---- the frame (frame.cpp)
  void beginFrame(timePoint t);
  // The backdrop over the whole window, then the page, scrolled: what follows until endPage
  // records its rectangles where the page's scroll puts them.
  void beginPage();
  void endPage(float contentHeight);
  void endFrame();
  // Instead of endFrame, when the frame is drawn again at once (its layout moved, see
  // `lastSize`): nothing of it is kept, and what waits for the next frame (keys, the picker's
  // click) waits for the one drawn again.
  void dropFrame();
  pageColumn column() const;
  // One section of the page playing its entrance from `since` after `delay`: faded, shifted by dy
  // logical pixels and, with zoom, grown from 96 % about its top centre. Rectangles recorded inside
  // stay where the section will end up.
  sectionMark beginSection(timePoint since, duration delay, duration length, bool zoom, float dy, float x, float y,
                           float width);
  void endSection(const sectionMark& m);
  // The size `id` had when laid out in the frame before (0 before the first): a container draws
  // its background before its content, whose size it learns only as the content draws. `keepSize`
  // stores this frame's; when it differs, the frame is drawn again at once before it is shown.
  float lastSize(std::string_view id) const;
  void keepSize(std::string_view id, float v);

  // ---- input (frame.cpp)
  void mouseMove(float x, float y);
  void mouseDown();
  void mouseUp();
  void mouseLeave();
  // The press ends without a click: another window took the mouse.
  void captureLost();
  void wheel(float delta);
  // A key press; false when the key means nothing here. `repeat`: the key is held down.
  bool keyDown(key k, bool shift, bool repeat);
  // A new DPI scale: the scroll positions, in device pixels, follow it so the page stays put.
  void rescale(float newScale);
  const hit* hitAt(float x, float y) const;
  bool updateHot();
  bool wantsHand() const;
  void area(std::string_view id, float x, float y, float w, float h, bool hand);
  // A clickable element that also takes the keyboard focus; `radius` is its shape's corner.
  void target(std::string_view id, float x, float y, float w, float h, float radius);
  // A disabled element at top y: see `inertMark`.
  void inertTarget(std::string_view id, float y);
  // In place of `behave`, an element laid out beyond the window and not drawn: it keeps its place
  // in the tab order (see `inertMark`) and the focus, and a click or Enter waiting for it reaches
  // it, as if drawn. It has no rectangle, so nothing hovers or presses it.
  behaviour unseen(std::string_view id, float y, float h, const hitStyle& style = {});
  // The rows of the list `list` on the page that show in the window: `count` rows `pitch` apart
  // from `top`, each `rowH` tall, whose drawing reaches `reach` past that (a shadow). The list is
  // noted with its length for the frame record.
  rowSpan rowsInView(std::string_view list, std::size_t count, float top, float rowH, float pitch, float reach);
  void noteList(std::string_view list, std::size_t rows);
  // Every clickable element, in one place: records its rectangle (or, disabled, its place in the
  // tab order) and reports hover, press and click. Outside the picker nothing clicks while the
  // picker is open.
  behaviour behave(std::string_view id, float x, float y, float w, float h, const hitStyle& style = {});
  bool clicked(std::string_view id);
  // A keyboard shortcut for the element that draws itself in this frame and answers to it; like a
  // click, it is taken once and dropped while the picker is open.
  bool commanded(std::string_view name);
  void focusRing();
  void keepFocus();
  void stepPageFocus(int dir);
  void stepPickerFocus(int dir);
  bool useKey(const keyPress& p);
  void passOn(std::string& id);
  bool hovered(std::string_view id) const { return hot == id; }
  bool pressed(std::string_view id) const { return down && active == id && hot == id; }
  // An element's value by its key, or by id and suffix ("install", "#h") without building a new
  // string each frame.
  veltrania::anim& anim(std::string_view key);
  veltrania::anim& anim(std::string_view id, std::string_view suffix);
  bool narrow() const { return w < c.s(720); }
  float appear(timePoint since, duration delay, duration length);
  void scrollbar();

  // ---- what a screen reader is told (access.cpp)
  // An element for screen readers inside the innermost open container; the caller may add to the
  // name and set flags on what it returns, until the next element is told.
  accessItem& tell(std::string_view key, accessRole role, std::string_view name, float x, float y, float w, float h);
  // A container (a list, the sheet): what is told until `endGroup` goes inside it.
  accessItem& beginGroup(std::string_view key, accessRole role, std::string_view name, float x, float y, float w,
                         float h);
  void endGroup();
  // A screen reader's default action on the element `id`: the click a mouse or Enter would make,
  // with the focus moved there as Enter's would be. False when another click still waits for its
  // frame.
  bool press(std::string_view id);
  // Ends the frame's list: see `accessVersion`.
  void keepAccess();

  // ---- palette, surfaces and buttons (surfaces.cpp, button.cpp)
  const theme& palette() const { return isDark ? darkTheme : lightTheme; }
  void card(float x, float y, float w, float h, float r);
  void raised(float x, float y, float w, float h, float r, float lift);
  void well(bool deep, float x, float y, float w, float h, float r);
  btnSizes btnMetrics(const btnOpts& o) const;
  float btnWidth(const btnOpts& o);
  float btnHeight(const btnOpts& o) const { return btnMetrics(o).height; }
  bool button(std::string_view id, float x, float y, float w, const btnOpts& o);
  void sweep(std::string_view id, float x, float y, float w, float h, float r, float hover);
  void band(float x, float y, float w, float h, float r, float t, float strength);

  // ---- the option picker (picker.cpp)
  void openPicker(std::string title, std::vector<pickOption> options, std::int64_t selected,
                  std::function<void(const pickOption&)> onPick);
  // The sheet as a question: `choices` are its buttons, left to right; the focus starts on the
  // one `selected` names (Enter takes it), Escape and the close button answer nothing.
  void ask(std::string title, std::string message, std::vector<pickOption> choices, std::int64_t selected,
           std::function<void(const pickOption&)> onPick);
  void drawPicker();
  void drawQuestion(float appeared);
  void tellSheet();
  std::uint32_t sheet(float appeared, float sx, float sy, float sw, float sh);

  // ---- progress bar, tags and toasts (widgets.cpp)
  float progress(float x, float y, float w, float fraction);
  float tag(std::string_view text, float x, float y);
  void toast(std::string msg);
  void drawToast();
};

// True for the modal picker's targets: ids of at least five bytes that begin with "pick:".
bool isPickerID(std::string_view id);
// The picker's row ids ("pick:3"), and the row an id names.
std::string pickRowID(std::size_t i);
std::optional<std::size_t> pickRowOf(std::string_view id);
// The rows, of `count` rows `pitch` apart from `top`, each `rowH` tall, that reach into the band
// from `from` to `to`, and perhaps one more at either end: found by arithmetic, not row by row.
rowSpan rowsWithin(float from, float to, float top, float rowH, float pitch, std::size_t count);
float easeOut(float p);
// v limited to lo … hi; NaN, which no comparison would limit, becomes lo.
float clampF(float v, float lo, float hi);
inline float boolf(bool b) { return b ? 1.0f : 0.0f; }
// A duration as float seconds.
float seconds(duration d);

}  // namespace veltrania
