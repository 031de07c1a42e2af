// The record a development build writes after each frame for end-to-end tests: the toolkit's
// fields (uikit/record.h) and the helper's own.
#pragma once

#include <cstdint>
#include <string>

#include "app/app.h"

namespace veltrania {

// One JSON object. Besides the toolkit's fields:
//   "panel": 1,                action panel shown (0 before one is chosen)
//   "url": "",                 the last address the program asked the browser to open
//   "state": {"codexInstalled": false, "codexChecked": false, "signedIn": false, "install": "idle",
//             "login": "idle", "configured": false, "accountLoaded": false}
std::string frameRecord(const app& a, std::uint64_t frameNo, std::uint32_t timerMs);

}  // namespace veltrania
