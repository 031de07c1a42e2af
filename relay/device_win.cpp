/*
 * Reads the computer's DNS host name through the wide Windows call and returns it as UTF-8.
 */
#include <windows.h>

#include "core/utf.h"
#include "relay/relay.h"

namespace veltrania {

std::optional<std::string> computerName() {
  DWORD size = 0;
  // The first call only reports the size needed, counting the terminator.
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return std::nullopt;
  // On success size counts the characters without the terminator, so this trims it.
  name.resize(size);
  return narrow(name);
}

}  // namespace veltrania
