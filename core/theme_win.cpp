/*
 * Reads AppsUseLightTheme for the current user. Only a successful read of 0 counts as dark, so a
 * missing value reads as light.
 */
#include <windows.h>

#include "core/state.h"

namespace veltrania {

bool systemDark() {
  DWORD light = 1;
  DWORD size = sizeof light;
  LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                            L"AppsUseLightTheme", RRF_RT_DWORD, nullptr, &light, &size);
  return rc == ERROR_SUCCESS && light == 0;
}

}  // namespace veltrania
