// Which proxy a request goes through. The usual environment variables first, with their common
// meaning; when none applies, Windows' own proxy settings (what a user who set a proxy in
// Settings expects).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltrania {

struct proxyChoice {
  enum kind { system, direct, named };
  kind how = system;
  std::string server;  // "host:port" for a named proxy
  // The proxy's own credentials, from "user:password@" in its URL (percent-decoded); they go to
  // the proxy when it asks for them, never to the server.
  std::string user;
  std::string password;
  bool operator==(const proxyChoice&) const = default;
};

using envReader = std::function<std::optional<std::string>(std::string_view)>;

// HTTPS_PROXY/https_proxy for https URLs, HTTP_PROXY/http_proxy for http ones (the upper-case
// name first; empty values count as unset). NO_PROXY/no_proxy lists hosts that go direct: "*"
// for all, a name for itself and its subdomains (".name" for subdomains only), an IP address or
// CIDR range, each optionally with ":port"; an entry that is none of these (a CIDR range with a
// bad prefix length, a bad port) is ignored rather than guessed at. localhost and loopback
// addresses always go direct, whatever the environment or the system says: no proxy can reach
// this machine's own services. A proxy value is "host:port" or "http://host:port", either
// optionally with "user:password@"; other schemes are not something the system's HTTP stack
// can speak, so such a value is ignored.
proxyChoice chooseProxy(std::string_view url, const envReader& env);

// The user's own proxy settings as Windows keeps them (the proxy, and the list of hosts that
// bypass it), applied to one URL: direct when there is no proxy or the URL's host is on the
// bypass list, else that proxy. The list is separated by ";", "," or blanks; "<local>" means
// every host name without a dot, and an entry may hold "*" wildcards, a leading "scheme://" and
// a trailing ":port".
proxyChoice userProxy(std::string_view url, std::string_view proxy, std::string_view bypass);

}  // namespace veltrania
