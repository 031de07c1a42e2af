// The toolkit's part of the record a development build writes after each frame for end-to-end
// tests, which find elements by id and see what the window shows without reading pixels. The
// window's owner adds its own fields (see record.cpp for the toolkit's).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "uikit/ui.h"

namespace veltrania {

// Puts the frame's fields into `out`, a JSON object. `frameNo` counts frames since start;
// `timerMs` is the frame timer's period after the frame.
void recordFrame(const ui& u, std::uint64_t frameNo, std::uint32_t timerMs, nlohmann::json& out);

}  // namespace veltrania
