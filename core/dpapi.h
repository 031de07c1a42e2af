// The Windows data-protection API, current-user scope.
#pragma once

#include <string_view>

#include "core/session.h"

namespace veltrania {

enum class dpapiOp { protect, unprotect };

// CryptProtectData or CryptUnprotectData over a byte string, without prompts or entropy.
bytesResult dpapi(dpapiOp op, std::string_view bytes);

}  // namespace veltrania
