/*
 * Fills only userVariable, from the process's own environment.
 */
#include "codexconfig/machine.h"
#include "core/env.h"

namespace veltrania {

codexMachine readCodexMachine(std::string_view name) {
  codexMachine m;
  m.userVariable = envVar(name);
  return m;
}

}  // namespace veltrania
