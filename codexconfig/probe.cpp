/*
 * Finds Codex's home folder from CODEX_HOME, else from USERPROFILE.
 */
#include "codexconfig/probe.h"

#include "core/env.h"

namespace veltrania {

fs::path codexHome() {
  // An empty CODEX_HOME counts as unset.
  if (auto home = envVar("CODEX_HOME"); home && !home->empty()) return pathOf(*home);
  return pathOf(envVar("USERPROFILE").value_or("")) / ".codex";
}

}  // namespace veltrania
