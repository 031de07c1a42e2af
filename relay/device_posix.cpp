/*
 * Reads the machine's host name through gethostname.
 */
#include <unistd.h>

#include "relay/relay.h"

namespace veltrania {

std::optional<std::string> computerName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps its last byte zero, so the name is always
  // terminated.
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

}  // namespace veltrania
