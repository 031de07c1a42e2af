#include "core/state.h"

namespace veltrania {

// Only Windows has an app theme to follow.
bool systemDark() { return false; }

}  // namespace veltrania
