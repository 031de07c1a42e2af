// Small text helpers shared by the line-by-line readers (configuration, tool output, URLs).
#pragma once

#include <string>
#include <string_view>

namespace veltrania {

// Without ASCII white space (blank, tab, line feed, carriage return, form feed, vertical tab) at
// either end.
std::string_view trimSpace(std::string_view s);
// ASCII letters lower-cased; everything else as it is.
std::string asciiLower(std::string_view s);

}  // namespace veltrania
