/*
 * Converts names and values to wide text and uses the wide environment calls, so UTF-8 text passes
 * in both directions.
 */
#include <windows.h>

#include "core/env.h"
#include "core/utf.h"

namespace veltrania {

std::optional<std::string> envVar(std::string_view name) {
  std::wstring wname = wide(name);
  // Clearing the code lets a size of zero be told apart: ERROR_ENVVAR_NOT_FOUND means unset,
  // anything else an empty value.
  SetLastError(ERROR_SUCCESS);
  DWORD need = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (need == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(need, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), need);
  // need counts the terminating null and got does not, so a successful read gives got < need.
  if (got >= need) return std::nullopt;  // changed under us; treat as unset
  value.resize(got);
  return narrow(value);
}

void setEnvVar(std::string_view name, const std::optional<std::string>& value) {
  std::wstring wvalue = value ? wide(*value) : std::wstring();
  SetEnvironmentVariableW(wide(name).c_str(), value ? wvalue.c_str() : nullptr);
}

}  // namespace veltrania
