/*
 * Elsewhere than Windows, the description is strerror's text for the code.
 */
#include <cstring>

#include "core/error.h"

namespace veltrania {

std::string systemMessage(unsigned long code) { return std::strerror(static_cast<int>(code)); }

}  // namespace veltrania
