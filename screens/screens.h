// What the window shows: the header with the user chip, the step list, the action panel with its
// install, sign-in and apply panels, and the account row. Screens read the snapshot `st`, the
// account `acc` and the view state of `ui`, draw with the toolkit, and start work only through
// `background` and the operations in `ui::act`; they never call the platform themselves, so they
// build and run natively over the recording canvas as well.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/ui.h"

namespace veltrania {

// Puts the section drawers of the page into `u`.
void installScreens(ui& u);

// ---- the layout kit (blocks.cpp) ------------------------------------------------------------

// A piece of vertical layout that knows its height for a given width.
struct block {
  std::function<float(float w)> height;
  std::function<void(float x, float y, float w)> draw;
};

// Wrapped text. The colour is a slot of the palette, looked up when the block draws, so that the
// text follows the theme of the frame in which it is drawn.
block textBlock(ui& u, std::string text, fontSpec font, argb theme::*colour);
block titleBlock(ui& u, std::string text);
block descBlock(ui& u, std::string text);
block smallBlock(ui& u, std::string text);
block errBlock(ui& u, std::string text);
block stackBlocks(std::vector<block> blocks, float gap);
// A button as wide as the block; `onClick` runs in the frame that sees the click.
block fullButton(ui& u, std::string id, btnOpts opts, std::function<void()> onClick);

// ---- header and steps (header.cpp) ---------------------------------------------------------

float header(ui& u, float x, float y, float w);
// The signed-in chip: name and the sign-out button, right-aligned at `right`; returns its width.
float userChip(ui& u, float right, float top);
// The name the chip shows.
std::string chipName(const ui& u);

struct stepInfo {
  const char* title;
  std::string state;
  bool done = false;
  bool current = false;
};
std::array<stepInfo, 3> stepList(const helperState& s);

float steps(ui& u, float x, float y, float w);
void step(ui& u, int n, std::string_view title, std::string_view state, bool done, bool active, float x, float y,
          float w, float h);

// ---- the action panel (panel.cpp) ----------------------------------------------------------

struct panelParts {
  std::vector<block> body;
  block action;
  iconKind badge = iconDownload;
};
panelParts currentPanel(ui& u);

// The panel's three columns (wide) or one column (narrow), measured for a card of width w.
struct panelLayout {
  float height = 0;
  float bodyW = 0, actionW = 0;
  float bodyH = 0, actionH = 0;
};
panelLayout layoutPanel(ui& u, const panelParts& p, float w);
float actionPanel(ui& u, float x, float y, float w);

std::vector<block> installBody(ui& u);
block installAct(ui& u);
// The line under the progress bar while downloading.
std::string downloadLine(const installState& s);

// ---- the sign-in panel (login.cpp) ---------------------------------------------------------

std::vector<block> loginBody(ui& u);
block loginAct(ui& u);
// The code well: the code in equal monospaced cells, whatever its characters.
sizeF userCodeSize(ui& u, std::string_view code);
void userCode(ui& u, std::string_view code, float x, float y);
// Starts a device flow from the window (a sign-in, or with `add` more keys); its start error lands
// in `loginErr` or `addErr`.
void startLogin(ui& u, bool add);

// ---- the apply panel and the key choice (apply.cpp) ----------------------------------------

// A group's display title: "自动（推荐）", "默认分组", or its name with its price ratio.
std::string groupTitle(const ui& u, std::string_view name);
// The ratio in the shortest decimal that reads back as the same number, never with an exponent.
std::string ratioText(double ratio);
const appKey* boundKey(const ui& u);
const appKey* chosenKey(const ui& u);
const appGroup* groupFor(const ui& u, std::string_view name);
// A key other than the bound one has been picked for Codex.
bool switching(const ui& u);
std::vector<block> applyBody(ui& u);
block applyAct(ui& u);
void pickKey(ui& u);
void apply(ui& u, bool switching);

// ---- the account row (account.cpp) ---------------------------------------------------------

// An amount as "$12.34".
std::string money(double amount);
float accountRow(ui& u, float x, float y, float w);
// The cards and the table return their height, and draw only when asked to.
float balance(ui& u, bool draw, float x, float y, float w, float minH);
float keys(ui& u, bool draw, float x, float y, float w);
float keyTable(ui& u, bool draw, float x, float y, float w);
// Opens the group picker for `key`; a choice moves the key at the relay.
void pickGroup(ui& u, const appKey& key);

}  // namespace veltrania
