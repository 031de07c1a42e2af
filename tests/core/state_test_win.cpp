/*
 * Checks that systemDark follows the per-user AppsUseLightTheme registry value: it reports dark
 * only for a DWORD of 0, and light when the value is missing, is 1, or is stored as a string.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "core/state.h"

namespace veltrania {
namespace {

const wchar_t* personalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

TEST(SystemDark, FollowsAppsUseLightTheme) {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme");
  EXPECT_FALSE(systemDark());
  DWORD v = 0;
  RegSetKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", REG_DWORD, &v, sizeof v);
  EXPECT_TRUE(systemDark());
  v = 1;
  RegSetKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", REG_DWORD, &v, sizeof v);
  EXPECT_FALSE(systemDark());
  // A value of the wrong type reads as light too.
  RegSetKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", REG_SZ, L"0", 4);
  EXPECT_FALSE(systemDark());
  // Removed again so that the next run starts from the missing-value case.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme");
}

}  // namespace
}  // namespace veltrania
