/*
 * Splits http and https URLs into scheme, user info, lower-case host, port and target. The other
 * functions here build on that split to resolve redirect locations, compare origins, turn a URL
 * into a form the shell can be given, and percent-decode text. Each of them starts from parseUrl,
 * so whatever it refuses is refused by all: other schemes, an empty host, blanks or backslashes in
 * the host, and bad ports.
 */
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
  // The authority ends at the first "/", "?" or "#". User info is cut at the last "@", so an "@"
  // inside it stays with it.
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userInfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port;
  // A bracketed host keeps its brackets; only a ":port" may follow the closing bracket.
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
    // The five-digit limit keeps stoi from overflowing; port 0 and anything above 65535 fail.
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
  // An absolute http or https location is used as it stands, even on another origin.
  if (parseUrl(location)) return std::string(location);
  std::string origin = b->scheme + "://" + b->host;
  if (b->port != (b->scheme == "https" ? 443 : 80)) origin += ":" + std::to_string(b->port);
  // "//other/p" takes the base's scheme and must then parse on its own.
  if (location.starts_with("//")) {
    std::string absolute = b->scheme + ":" + std::string(location);
    if (!parseUrl(absolute)) return std::nullopt;
    return absolute;
  }
  if (location.starts_with("/")) return origin + std::string(location);
  // An empty location is the base exactly as given, fragment included.
  if (location.empty()) return std::string(base);
  std::string path = b->target.substr(0, b->target.find('?'));
  if (location.starts_with("?")) return origin + path + std::string(location);
  // Relative to the base's directory, with dot segments left as written: base "/a/b?x" and
  // location "c" give "/a/c".
  return origin + path.substr(0, path.rfind('/') + 1) + std::string(location);
}

bool sameOrigin(const urlParts& a, const urlParts& b) {
  // User info and target play no part.
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A name or an address, nothing a shell or a browser could read differently.
bool plainHost(std::string_view host) {
  // Inside brackets, only hex digits, colons and dots.
  if (host.starts_with("[")) {
    std::string_view inner = host.substr(1, host.size() - 2);
    return !inner.empty() &&
           std::all_of(inner.begin(), inner.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; });
  }
  // The host is already lower-cased, so non-ASCII or percent-encoded names fail here.
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
  });
}

}  // namespace

std::optional<std::string> browserUrl(std::string_view url) {
  auto u = parseUrl(url);
  if (!u || !plainHost(u->host)) return std::nullopt;
  static constexpr std::string_view notInUrls = "\"<>^`{|}";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    // A backslash reads as "/" to a browser, and "%25" is not what "%" alone means to it.
    if (c <= 0x20 || c == 0x7F || c == '\\') return std::nullopt;
    // A "%" must already begin a two-hex-digit escape.
    if (c == '%' && !(i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2]))) return std::nullopt;
    // Bytes of 0x80 and up, and the characters listed above, become upper-case escapes: a byte
    // 0xC3 gives "%C3".
    if (c >= 0x80 || notInUrls.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only complete escapes decode: "user%40x" gives "user@x", while "%4G" stays as written.
    if (s[i] == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace veltrania
