// The little URL handling the HTTP client needs: splitting an http(s) URL, resolving a
// redirect's Location, and telling web addresses from anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrania {

struct urlParts {
  std::string scheme;    // "http" or "https", lower case
  std::string userInfo;  // what stands before "@" in the authority, as written; usually empty
  std::string host;      // lower case; an IPv6 address keeps its brackets
  int port = 0;          // the explicit port, else 80 or 443
  std::string target;    // path and query, at least "/"; the fragment is dropped
};

// Only absolute http and https URLs with a host; none for anything else.
std::optional<urlParts> parseUrl(std::string_view url);

// A redirect's Location against the URL that answered with it: absolute, scheme-relative
// ("//host/x"), absolute-path ("/x") and relative ("x") forms.
std::optional<std::string> resolveUrl(std::string_view base, std::string_view location);

// Scheme, host and port are the same: whatever one of the two may see, the other may too.
bool sameOrigin(const urlParts& a, const urlParts& b);

// The URL as it may be handed to the shell, or none when it must not be. Only absolute http and
// https URLs are opened (anything else could make the shell run or open something local), and
// only in a form that every reader of the command line takes for the same URL: characters a URL
// never holds unencoded (non-ASCII text, quotes, angle brackets and the like) are
// percent-encoded, which names the same page; blanks, control characters, backslashes, a stray
// "%" or an odd host have no such equivalent, and refuse the URL.
std::optional<std::string> browserUrl(std::string_view url);

// Percent-decoding, as user names and passwords in a URL are written ("%40" for "@").
std::string percentDecode(std::string_view s);

}  // namespace veltrania
