// The frame record of development builds: what end-to-end tests read to find elements by id and
// to see what the window shows, without reading pixels. One JSON object per frame:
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
//    "panel": 1,                action panel shown (0 before one is chosen)
//    "toast": "",               text of the toast on screen ("" for none)
//    "picker": false,           the option picker is open
//    "scroll": 0.0, "contentH": 110.0,
//    "progress": 0.35,          displayed fill of the progress bar
//    "url": "",                 the last address the program asked the browser to open
//    "state": {"codexInstalled": false, "signedIn": false, "install": "idle", "login": "idle",
//              "configured": false, "accountLoaded": false},
//    "texts": ["Veltrania 助手", …],   every text the frame drew, in drawing order
//             (only while the canvas keeps them: the program does when it writes this record)
//    "hits": [{"id": "install", "x": 40, "y": 300, "w": 160, "h": 44, "hand": true, "focusable": true}, …]}
//
// `hits` are the rectangles this frame recorded, in client device pixels, drawn order (the last
// one containing a point is on top). A click at a rectangle's centre lands on its element.
#include <nlohmann/json.hpp>

#include "relay/relay.h"
#include "uikit/ui.h"

namespace veltrania {

std::string frameRecord(const ui& u, std::uint64_t frameNo, std::uint32_t timerMs) {
  nlohmann::json hits = nlohmann::json::array();
  for (const hit& r : u.prevHits) {
    hits.push_back({{"id", r.id}, {"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}, {"hand", r.hand},
                    {"focusable", r.focusable}});
  }
  nlohmann::json out = {
      {"frame", frameNo},       {"w", u.w},
      {"h", u.h},               {"scale", u.scale},
      {"dark", u.isDark},       {"focused", u.focused},
      {"animating", u.animating}, {"decor", u.decor},
      {"timerMs", timerMs},     {"hot", u.hot},
      {"focus", u.focus},       {"focusShown", u.focusShown},
      {"panel", u.panel},       {"toast", u.toastMsg},    {"picker", u.pick.open},
      {"scroll", u.scroll},     {"contentH", u.contentH},
      {"progress", u.prog.v},   {"url", lastBrowserRequest()},
      {"state",
       {{"codexInstalled", u.st.CodexInstalled},
        {"signedIn", u.st.SignedIn},
        {"install", u.st.Install.Phase},
        {"login", u.st.Login.Phase},
        {"configured", u.st.Configured},
        {"accountLoaded", u.acc.has_value()}}},
      {"texts", u.drawnTexts},
      {"hits", std::move(hits)},
  };
  // Texts come from the relay and the user; a stray invalid byte must not cost the record.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace veltrania
