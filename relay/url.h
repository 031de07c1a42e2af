// The little URL handling the HTTP client needs: splitting an http(s) URL, resolving a
// redirect's Location, and telling web addresses from anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrania {

struct urlParts {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  int port = 0;        // the explicit port, else 80 or 443
  std::string target;  // path and query, at least "/"; the fragment is dropped
};

// Only absolute http and https URLs with a host; none for anything else.
std::optional<urlParts> parseUrl(std::string_view url);

// A redirect's Location against the URL that answered with it: absolute, scheme-relative
// ("//host/x"), absolute-path ("/x") and relative ("x") forms.
std::optional<std::string> resolveUrl(std::string_view base, std::string_view location);

// True for an absolute http or https URL with a host and nothing that could make it something
// else when handed to the shell: no blanks, control characters or backslashes in the host part.
bool isWebUrl(std::string_view url);

}  // namespace veltrania
