// Environment variables. On Windows they are read through the wide API, so values holding
// Chinese text or typographic quotes arrive intact whatever the ANSI code page is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrania {

// None when the variable is not set; an empty value is returned as empty text.
std::optional<std::string> envVar(std::string_view name);
// Sets or (with none) removes a variable of this process; child processes inherit it.
void setEnvVar(std::string_view name, const std::optional<std::string>& value);

}  // namespace veltrania
