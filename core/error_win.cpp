/*
 * Asks Windows for the system's message for an error code and returns it as UTF-8.
 */
#include <windows.h>

#include "core/error.h"
#include "core/utf.h"

namespace veltrania {

std::string systemMessage(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // On failure n is 0, so the text stays empty.
  std::wstring text(buf ? buf : L"", n);
  if (buf) LocalFree(buf);
  // System messages end in a line break, which is trimmed together with trailing spaces.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return narrow(text);
}

}  // namespace veltrania
