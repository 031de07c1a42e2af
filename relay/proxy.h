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
  bool operator==(const proxyChoice&) const = default;
};

using envReader = std::function<std::optional<std::string>(std::string_view)>;

// HTTPS_PROXY/https_proxy for https URLs, HTTP_PROXY/http_proxy for http ones (the upper-case
// name first; empty values count as unset). NO_PROXY/no_proxy lists hosts that go direct: "*"
// for all, a name for itself and its subdomains (".name" for subdomains only), an IP address or
// CIDR range, each optionally with ":port". localhost and loopback addresses always go direct,
// whatever the environment or the system says: no proxy can reach this machine's own services.
// A proxy value is "host:port" or "http://host:port"; other schemes are not something the
// system's HTTP stack can speak, so such a value is ignored.
proxyChoice chooseProxy(std::string_view url, const envReader& env);

}  // namespace veltrania
