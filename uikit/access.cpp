// What a screen reader is told of a frame: the elements the frame told of as it drew, each with a
// role, a name and a place, in containers. The window host turns the list into the objects a
// screen reader walks; here it is only recorded and compared with the frame before.
#include <algorithm>

#include "uikit/ui.h"

namespace veltrania {

accessItem& ui::tell(std::string_view key, accessRole role, std::string_view name, float x, float y, float ww,
                     float hh) {
  accessItem& e = access.add();
  e.key.assign(key);
  e.name.assign(name);
  e.value.clear();
  e.role = role;
  e.x = x;
  e.y = y + offY;
  e.w = ww;
  e.h = hh;
  e.parent = accessOpen.empty() ? 0 : accessOpen.back() + 1;
  e.hitId.clear();
  e.action = e.disabled = e.selected = e.live = false;
  // Scrolled out of the window.
  e.offscreen = e.y + e.h <= 0 || e.y >= h || e.x + e.w <= 0 || e.x >= w;
  return e;
}

accessItem& ui::beginGroup(std::string_view key, accessRole role, std::string_view name, float x, float y, float ww,
                           float hh) {
  accessItem& e = tell(key, role, name, x, y, ww, hh);
  accessOpen.push_back(access.size() - 1);
  return e;
}

void ui::endGroup() {
  if (!accessOpen.empty()) accessOpen.pop_back();
}

bool ui::press(std::string_view id) {
  if (id.empty() || !click.empty() || !command.empty() || !keysWaiting.empty()) return false;
  click.assign(id);
  bool takesFocus =
      std::any_of(prevHits.begin(), prevHits.end(), [&](const hit& r) { return r.focusable && r.id == id; }) ||
      std::any_of(prevInert.begin(), prevInert.end(), [&](const inertMark& m) { return m.tabStop && m.id == id; });
  if (takesFocus) {
    focus.assign(id);
    focusShown = true;
  }
  invalidate();
  return true;
}

// At the end of a frame: a list that differs from the frame before's counts as a new version.
void ui::keepAccess() {
  accessOpen.clear();
  bool same = access.size() == prevAccess.size() && std::equal(access.begin(), access.end(), prevAccess.begin());
  if (!same) ++accessVersion;
  std::swap(access, prevAccess);
}

}  // namespace veltrania
