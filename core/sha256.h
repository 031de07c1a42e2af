// SHA-256, for checking that a file still holds exactly the bytes the helper wrote.
#pragma once

#include <string>
#include <string_view>

namespace veltrania {

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

}  // namespace veltrania
