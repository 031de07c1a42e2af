#include "relay/http.h"

#include <algorithm>
#include <cctype>

namespace veltrania {

std::optional<std::string> httpResponse::header(std::string_view name) const {
  auto same = [&](const std::string& other) {
    return other.size() == name.size() &&
           std::equal(other.begin(), other.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  for (const auto& h : headers) {
    if (same(h.name)) return h.value;
  }
  return std::nullopt;
}

httpClient& sharedHttp() {
  static std::unique_ptr<httpClient> client = makeSystemHttp(httpLimits{});
  return *client;
}

}  // namespace veltrania
