/*
 * Reads and sets environment variables through the C library on non-Windows systems, passing
 * values as bytes without conversion.
 */
#include <cstdlib>

#include "core/env.h"

namespace veltrania {

std::optional<std::string> envVar(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void setEnvVar(std::string_view name, const std::optional<std::string>& value) {
  std::string n(name);
  if (value) {
    // The last argument, 1, overwrites an existing value.
    setenv(n.c_str(), value->c_str(), 1);
  } else {
    unsetenv(n.c_str());
  }
}

}  // namespace veltrania
