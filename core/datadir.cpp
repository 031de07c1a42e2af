/*
 * Finds the helper's data folder under LOCALAPPDATA and creates it before returning.
 */
#include "core/datadir.h"

#include "core/env.h"

namespace veltrania {

fs::path dataDir() {
  fs::path dir = pathOf(envVar("LOCALAPPDATA").value_or("")) / "Veltrania";
  createPrivateDirs(dir);
  return dir;
}

}  // namespace veltrania
