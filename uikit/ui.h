// The window's state record and the immediate-mode toolkit that draws from it. Nothing on screen
// outlives a frame: `frame` rebuilds the picture from this record, and every interactive element
// records a hit rectangle under a string id. Mouse events are tested against the previous frame's
// rectangles; a finished click is handed to the element that draws itself under that id in the
// next frame.
//
// `ui` is a `sharedUi` (the snapshot, the theme reading and the continuation queue that other
// threads fill under `mu`) plus the fields below, which belong to the UI thread alone and are
// never locked. Lengths in layout code are logical pixels times `s` (the canvas scale); mouse
// and hit coordinates, `w` and `h` are device pixels of the client area.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "canvas/canvas.h"
#include "core/error.h"
#include "core/shared_ui.h"
#include "core/state.h"
#include "relay/relay.h"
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

// A disabled element drawn in a frame. It takes no focus, but keeps one it had (a button that
// waits for its task), and it has a place in the tab order: `at` is the number of rectangles
// recorded before it. `y` is its top, scrolled like a rectangle's.
struct inertMark {
  std::string id;
  std::size_t at = 0;
  float y = 0;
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
// loop drops every click that is not one of its own ("pick:…").
struct picker {
  bool open = false;
  timePoint since{};  // its entrance runs from here
  std::string title;
  std::vector<pickOption> options;
  std::int64_t selected = 0;  // the value marked as current
  std::function<void(const pickOption&)> onPick;  // called after the sheet has closed
};

// What an apply reports back: the model chosen, whether Codex was running (and so was reopened).
struct applyOutcome {
  std::string model;
  bool reopened = false;
  error err;
};

// What the screens ask of the rest of the program. The window host puts in the real operations;
// tests put in fakes. Each may be left empty, and then does nothing (a fetch then fails).
struct uiActions {
  std::function<void()> startInstall;            // returns at once; the install task reports by state
  std::function<accountResult()> fetchAccount;   // runs on a background task
  std::function<void()> logout;                  // runs on a background task
  std::function<void(const std::string& url)> openUrl;  // the default browser, fire and forget
  std::function<error(bool add)> startLogin;      // runs on a background task
  std::function<bool(std::string_view text)> copyText;  // the clipboard; false when it failed
  std::function<applyOutcome()> applyCodex;       // runs on a background task
  std::function<applyOutcome(std::int64_t keyId)> switchKey;  // runs on a background task
  std::function<error(std::int64_t keyId, std::string_view group)> setKeyGroup;  // a background task
  std::string origin;  // the relay's web address, for its pages
};

// Draws one section of the page at (x, y) with width w and returns the height it used. An empty
// drawer draws nothing and uses no height.
using sectionDrawer = std::function<float(float x, float y, float w)>;
struct sectionDrawers {
  sectionDrawer header, steps, actionPanel, accountRow;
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

struct btnOpts {
  btnKind kind = btnPrimary;
  std::string text;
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

class ui : public sharedUi {
 public:
  explicit ui(canvas cv, monotonicClock& clock = systemClock());

  // ---- frame and input state
  canvas c;
  float scale = 1;       // DPI scale, set by the window host; the canvas is begun with it
  float w = 0, h = 0;    // client size, set before each frame
  bool isDark = false;   // copied from the shared theme flag at the start of each frame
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
  std::vector<hit> hits;      // being recorded by this frame
  std::vector<hit> prevHits;  // the previous frame's; all hit testing uses these
  float offY = 0;             // added to every recorded rectangle: −scroll while the page draws
  float scroll = 0, scrollTo = 0, contentH = 0;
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
  std::vector<inertMark> inert, prevInert;  // disabled elements of this frame and the previous one
  std::string command;  // a keyboard shortcut ("copy", "reload") waiting for the next frame
  // Keys pressed while a click or shortcut waits for its frame: each is used after the frame
  // before it, so that it acts on what that one left.
  std::vector<keyPress> keysWaiting;
  float prevScroll = 0;  // the page's scroll in the previous frame, which its rectangles include

  // ---- view state
  helperState st;        // the UI thread's copy of the snapshot
  int panel = 0;         // action panel shown: 1 install, 2 sign-in, 3 apply; 0 before it is chosen
  timePoint panelSince{};
  std::optional<accountData> acc;  // the account as last fetched; none until loaded
  bool accLoading = false;         // the newest fetch has not delivered yet
  timePoint accRetryAt{};          // after a failed fetch, the automatic one waits until then
  std::string lastAddDone;         // user code of the last add-keys flow announced
  // Fetches are numbered, so that a slow older fetch never puts its data over a newer one's.
  std::uint64_t accStarted = 0;    // number of the newest fetch started
  std::uint64_t accDelivered = 0;  // number of the newest fetch whose result was taken
  // Signed out from the window, and the poll has not said so yet: no automatic fetch meanwhile
  // (there is no session to fetch with).
  bool signingOut = false;
  std::uint64_t signOutSeen = 0;   // snapshots taken when the sign-out task ended
  std::int64_t pendingKey = 0;     // key chosen for Codex and not yet applied; 0 = none
  bool groupDirty = false;         // the bound key's group changed since the last apply
  std::uint64_t groupChanges = 0;  // times groupDirty was set, so an apply knows what it covered
  bool loginStarting = false;      // a sign-in start from the window has not answered yet
  bool addStarting = false;        // likewise for an add-keys flow
  bool applying = false;           // an apply is running
  std::string applyErr;            // the last failed apply's message
  std::string loginErr;            // the last failed start of a sign-in from the window
  std::string addErr;              // the last failed start of an add-keys flow
  std::map<std::int64_t, bool> busyGroup;  // keys whose group change is in flight
  std::vector<std::string> drawnTexts;  // this frame's texts, when the canvas is told to keep them
  uiActions act;
  picker pick;
  veltrania::anim prog;  // displayed fill of the one progress bar
  std::string toastMsg;
  timePoint toastAt{};
  gfxBitmap* logo = nullptr;  // decoded at start-up; null when it could not be
  int logoW = 0, logoH = 0;
  std::map<std::string, timePoint, std::less<>> sweepStart;  // button id → when its shine began
  std::map<std::string, bool, std::less<>> sweepOn;          // button id → hovered in its last frame
  sectionDrawers sections;

  // ---- frame loop and input (frame.cpp)
  void frame(timePoint t);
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
  void openApproval();
  void openUrl(const std::string& url);
  float appear(timePoint since, duration delay, duration length);
  void page();
  float section(timePoint since, duration delay, duration length, bool zoom, const sectionDrawer& draw, float dy,
                float x, float y, float width);
  void scrollbar();

  // ---- view-state sync and account loading (sync.cpp)
  void sync();
  void loadAccount();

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
  void drawPicker();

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
float easeOut(float p);
// v limited to lo … hi; NaN, which no comparison would limit, becomes lo.
float clampF(float v, float lo, float hi);
inline float boolf(bool b) { return b ? 1.0f : 0.0f; }
// A duration as float seconds.
float seconds(duration d);

// The record a development build writes after each frame for end-to-end tests (one JSON object;
// see record.cpp for its fields). `frameNo` counts frames since start; `timerMs` is the frame
// timer's period after the frame.
std::string frameRecord(const ui& u, std::uint64_t frameNo, std::uint32_t timerMs);

}  // namespace veltrania
