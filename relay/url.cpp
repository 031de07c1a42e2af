#include "relay/url.h"

#include "core/text.h"

#include <algorithm>
#include <cctype>

namespace veltrania {

namespace {

bool hasSchemePrefix(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() + 3 && asciiLower(url.substr(0, scheme.size())) == scheme &&
         url.substr(scheme.size(), 3) == "://";
}

}  // namespace

std::optional<urlParts> parseUrl(std::string_view url) {
  urlParts u;
  if (hasSchemePrefix(url, "https")) {
    u.scheme = "https";
  } else if (hasSchemePrefix(url, "http")) {
    u.scheme = "http";
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(u.scheme.size() + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of(" \t\r\n\\") != std::string_view::npos) return std::nullopt;
  u.host = asciiLower(host);
  u.port = u.scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    u.port = std::stoi(std::string(port));
    if (u.port <= 0 || u.port > 65535) return std::nullopt;
  }
  rest = rest.substr(0, rest.find('#'));
  u.target = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  return u;
}

std::optional<std::string> resolveUrl(std::string_view base, std::string_view location) {
  auto b = parseUrl(base);
  if (!b) return std::nullopt;
  if (parseUrl(location)) return std::string(location);
  std::string origin = b->scheme + "://" + b->host;
  if (b->port != (b->scheme == "https" ? 443 : 80)) origin += ":" + std::to_string(b->port);
  if (location.starts_with("//")) {
    std::string absolute = b->scheme + ":" + std::string(location);
    if (!parseUrl(absolute)) return std::nullopt;
    return absolute;
  }
  if (location.starts_with("/")) return origin + std::string(location);
  if (location.empty()) return std::string(base);
  std::string path = b->target.substr(0, b->target.find('?'));
  if (location.starts_with("?")) return origin + path + std::string(location);
  return origin + path.substr(0, path.rfind('/') + 1) + std::string(location);
}

bool isWebUrl(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) return false;
  return parseUrl(url).has_value();
}

}  // namespace veltrania
