// What the window shows: the header with the user chip, the step list, the action panel with its
// install, sign-in and apply panels, and the account row. Screens read the helper's state (`app`),
// draw with the toolkit in plain immediate mode (a cursor down the page, each piece measured and
// drawn by one call, `if (u.button(...)) a.act(...)` where it is drawn), and start work only
// through the operations of `app`; they never call the platform themselves, so they build and run
// natively over the recording canvas as well.
//
// Contents: the frame and the page · header and steps · the action panel and its three panels ·
// the account row.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/app.h"
#include "uikit/function_ref.h"
#include "uikit/ui.h"

namespace veltrania {

// ---- the frame and the page (page.cpp) ----------------------------------------------------

// Draws one section of the page at (x, y) with width w and returns the height it used.
using sectionFn = functionRef<float(float x, float y, float w)>;
struct pageSections {
  sectionFn header, steps, actionPanel, accountRow;
};

// One whole frame of the window at `now`: the helper's frame start, the page with its sections
// (the helper's own unless given), the toolkit's overlays. A frame whose content came out another
// size than the cards drawn around it expected is drawn again at once, before anything shows it.
void windowFrame(app& a, timePoint now);
void windowFrame(app& a, timePoint now, const pageSections& s);

// Lays the sections down the page, each playing its entrance, and returns the page's height. The
// account row shows only while signed in; an empty section takes no room but its gap.
float page(app& a, const pageSections& s);

// ---- header and steps (header.cpp) ---------------------------------------------------------

float header(app& a, float x, float y, float w);
// The signed-in chip: name and the sign-out button, right-aligned at `right`; returns its width.
float userChip(app& a, float right, float top);
// The name the chip shows.
std::string_view chipName(const app& a);

struct stepInfo {
  const char* title;
  std::string_view state;  // made in the frame's scratch where it holds the model
  bool done = false;
  bool current = false;
};
std::array<stepInfo, 3> stepList(const app& a);

float steps(app& a, float x, float y, float w);
void step(ui& u, int n, std::string_view title, std::string_view state, bool done, bool active, float x, float y,
          float w, float h);

// ---- the action panel (panel.cpp) ----------------------------------------------------------

// Pieces stacked down a column, each measured and drawn by one call and placed after a gap: the
// panels' bodies (none before the first piece, 8 before the second, 10 before every later one) and
// the apply panel's action (10 between).
class stack {
 public:
  stack(ui& u, float x, float top, float w, float secondGap, float laterGap);
  // The top of the next piece, its gap added; `took` then says how tall the piece came out.
  float next();
  void took(float height);
  // A wrapped text as a piece; its colour is a slot of the palette of the frame it is drawn in. A
  // screen reader finds it under the stack's key and the piece's number.
  accessItem& text(std::string_view text, fontSpec font, argb theme::*colour);
  void title(std::string_view text) {
    this->text(text, {18, true, false}, &theme::textMain).role = accessRole::heading;
  }
  void desc(std::string_view text) { this->text(text, {13, false, false}, &theme::textSub); }
  void small(std::string_view text) { this->text(text, {12, false, false}, &theme::textSub); }
  // Read out as it appears.
  void error(std::string_view text) { this->text(text, {13, false, false}, &theme::danger).live = true; }
  // A button as wide as the column; true when it was clicked.
  bool button(std::string_view id, const btnOpts& o);
  float height() const { return height_; }
  std::size_t pieces() const { return pieces_; }
  // The key of the piece placed last, for what a screen reader is told of it.
  std::string_view pieceKey() const;

  ui& u;
  const float x, w;
  std::string_view key = "body";  // names its texts for screen readers: "body:2"

 private:
  float bottom_;      // where the last piece ends
  float height_ = 0;  // the pieces and their gaps
  float gap_ = 0;     // the gap before the piece being placed
  float secondGap_, laterGap_;
  std::size_t pieces_ = 0;
};

// The gaps of a panel's body, in logical pixels.
constexpr float bodySecondGap = 8, bodyLaterGap = 10;

// The card's geometry for a width w and its columns' heights: three columns side by side (wide)
// or one (narrow).
struct panelLayout {
  float height = 0;
  float bodyW = 0, actionW = 0;
};
panelLayout layoutPanel(const ui& u, float w, float bodyH, float actionH);
float actionPanel(app& a, float x, float y, float w);

// The install panel's body and action.
void installBody(app& a, stack& body);
void installAction(app& a, stack& action);
// The line under the progress bar while downloading.
std::string_view downloadLine(ui& u, const installState& s);

// ---- the sign-in panel (login.cpp) ---------------------------------------------------------

void loginBody(app& a, stack& body);
void loginAction(app& a, stack& action);
// The code well: the code in equal monospaced cells, whatever its characters.
sizeF userCodeSize(ui& u, std::string_view code);
void userCode(ui& u, std::string_view code, float x, float y);

// ---- the apply panel and the key choice (apply.cpp) ----------------------------------------

// A group's display title: "自动（推荐）", "默认分组", or its name with its price ratio.
std::string_view groupTitle(app& a, std::string_view name);
// The ratio in the shortest decimal that reads back as the same number, never with an exponent.
std::string ratioText(double ratio);
void applyBody(app& a, stack& body);
void applyAction(app& a, stack& action);
// Opens the picker of the keys Codex may use.
void pickKey(app& a);

// ---- the account row (account.cpp) ---------------------------------------------------------

// An amount as "$12.34"; what no account holds as "$—".
std::string_view money(ui& u, double amount);
float accountRow(app& a, float x, float y, float w);
// The cards and the table draw and return their height.
float balanceCard(app& a, float x, float y, float w, float minH);
float keysCard(app& a, float x, float y, float w);
float keyTable(app& a, float x, float y, float w);
// The key table's column widths for a table w wide: name, key, allowance, group.
std::array<float, 4> tableColumns(app& a, float w);
// Opens the group picker for `key`; a choice moves the key at the relay.
void pickGroup(app& a, const appKey& key);

}  // namespace veltrania
