/*
 * Finds the running program's folder from its module file name.
 */
#include <windows.h>

#include "tests/support/sandbox.h"

namespace veltrania::testing {

fs::path testBinDir() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // n excludes the terminator, so this trims the padding.
  buf.resize(n);
  return fs::path(buf).parent_path();
}

}  // namespace veltrania::testing
