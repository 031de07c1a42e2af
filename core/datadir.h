#pragma once

#include "core/files.h"

namespace veltrania {

// The helper's data folder, %LOCALAPPDATA%\Veltrania: the session, the downloaded package and
// the install script live there. Created (with missing parents) on every call; a failure to
// create it is left to the file operation that follows. Relative "Veltrania" without
// LOCALAPPDATA.
fs::path dataDir();

}  // namespace veltrania
