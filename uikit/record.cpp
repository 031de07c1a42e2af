// The toolkit's fields of the frame record:
//
//   {"frame": 42,               frames drawn since start (1 for the first)
//    "w": 1000, "h": 780,       client size, device pixels
//    "scale": 1.0,              DPI scale
//    "dark": false,             palette in use
//    "focused": true,           the window is active
//    "animating": false, "decor": false,   what the frame reported for the scheduler
//    "timerMs": 0,              the frame timer's period after this frame (0: none)
//    "hot": "install",          id under the mouse ("" for none)
//    "focus": "install",        id with the keyboard focus ("" for none)
//    "focusShown": true,        the focus ring is drawn
//    "toast": "",               text of the toast on screen ("" for none)
//    "picker": false,           the option picker is open
//    "scroll": 0.0, "contentH": 110.0,
//    "progress": 0.35,          displayed fill of the progress bar
//    "texts": ["Veltrania 助手", …],   every text the frame drew, in drawing order
//             (only while the canvas keeps them: the program does when it writes this record)
//    "hits": [{"id": "install", "x": 40, "y": 300, "w": 160, "h": 44, "hand": true, "focusable": true}, …],
//    "lists": {"keys": 20, "pick": 3}}   the rows of each list the frame laid out
//
// `hits` are the rectangles this frame recorded, in client device pixels, drawn order (the last
// one containing a point is on top). A click at a rectangle's centre lands on its element. Rows of
// a list that are out of view are not drawn and have none, so `lists` says how many there are.
#include "uikit/record.h"

#include <nlohmann/json.hpp>

namespace veltrania {

void recordFrame(const ui& u, std::uint64_t frameNo, std::uint32_t timerMs, nlohmann::json& out) {
  nlohmann::json hits = nlohmann::json::array();
  for (const hit& r : u.prevHits) {
    hits.push_back(
        {{"id", r.id}, {"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}, {"hand", r.hand}, {"focusable", r.focusable}});
  }
  out["frame"] = frameNo;
  out["w"] = u.w;
  out["h"] = u.h;
  out["scale"] = u.scale;
  out["dark"] = u.isDark;
  out["focused"] = u.focused;
  out["animating"] = u.animating;
  out["decor"] = u.decor;
  out["timerMs"] = timerMs;
  out["hot"] = u.hot;
  out["focus"] = u.focus;
  out["focusShown"] = u.focusShown;
  out["toast"] = u.toastMsg;
  out["picker"] = u.pick.open;
  out["scroll"] = u.scroll;
  out["contentH"] = u.contentH;
  out["progress"] = u.prog.v;
  out["texts"] = u.drawnTexts;
  out["hits"] = std::move(hits);
  nlohmann::json lists = nlohmann::json::object();
  for (const listMark& l : u.lists) lists[l.id] = l.rows;
  out["lists"] = std::move(lists);
}

}  // namespace veltrania
