/*
 * Computes the relay origin once, on the first call. It takes the build setting, or in non-release
 * builds a non-empty environment override, and strips every trailing slash, so a value ending in
 * "//" loses both.
 */
#include "core/origin.h"

#include "core/env.h"
#include "build_settings.h"

namespace veltrania {

const std::string& relayOrigin() {
  static const std::string origin = [] {
    std::string value = VELTRANIA_RELAY_ORIGIN;
#ifndef VELTRANIA_RELEASE
    if (auto v = envVar("VELTRANIA_RELAY_ORIGIN"); v && !v->empty()) value = *v;
#endif
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
  }();
  return origin;
}

}  // namespace veltrania
