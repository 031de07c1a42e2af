#pragma once

#include <string>

namespace veltrania {

// The relay service's origin (scheme and host, no trailing slash): a build setting. Development
// builds let VELTRANIA_RELAY_ORIGIN override it, so a demo can point at a simulator on another
// port; release builds never read the environment for it.
const std::string& relayOrigin();

}  // namespace veltrania
