/*
 * Finds the test program's folder through the /proc/self/exe link.
 */
#include "tests/support/sandbox.h"

namespace veltrania::testing {

fs::path testBinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

}  // namespace veltrania::testing
