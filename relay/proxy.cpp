#include "relay/proxy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "core/text.h"
#include "relay/url.h"

namespace veltrania {

namespace {

std::optional<std::string> firstSet(const envReader& env, std::string_view upper, std::string_view lowerName) {
  for (auto name : {upper, lowerName}) {
    if (auto v = env(name); v && !trimSpace(*v).empty()) return std::string(trimSpace(*v));
  }
  return std::nullopt;
}

// IPv4 only; IPv6 entries are compared as text.
std::optional<std::uint32_t> ipv4(std::string_view s) {
  std::uint32_t value = 0;
  int parts = 0;
  while (parts < 4) {
    std::size_t n = 0;
    unsigned octet = 0;
    while (n < s.size() && n < 4 && std::isdigit(static_cast<unsigned char>(s[n]))) octet = octet * 10 + (s[n++] - '0');
    if (n == 0 || n > 3 || octet > 255) return std::nullopt;
    value = value << 8 | octet;
    s.remove_prefix(n);
    if (++parts < 4) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  return value;
}

std::string bareHost(const std::string& host) {
  return host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
}

bool isLoopback(const std::string& host) {
  std::string h = bareHost(host);
  if (h == "localhost" || h.ends_with(".localhost") || h == "::1") return true;
  auto ip = ipv4(h);
  return ip && (*ip >> 24) == 127;
}

bool noProxyMatches(std::string_view entry, const urlParts& u) {
  entry = trimSpace(entry);
  if (entry.empty()) return false;
  if (entry == "*") return true;
  std::string e = asciiLower(entry);
  std::string host = bareHost(u.host);

  if (auto slash = e.find('/'); slash != std::string::npos) {  // CIDR
    auto net = ipv4(std::string_view(e).substr(0, slash));
    auto ip = ipv4(host);
    int bits = std::atoi(e.c_str() + slash + 1);
    if (!net || !ip || bits < 0 || bits > 32) return false;
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (*net & mask) == (*ip & mask);
  }
  int port = 0;
  if (e.starts_with("[")) {
    auto close = e.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < e.size() && e[close + 1] == ':') port = std::atoi(e.c_str() + close + 2);
    e = e.substr(1, close - 1);
  } else if (auto colon = e.rfind(':'); colon != std::string::npos && e.find(':') == colon) {
    port = std::atoi(e.c_str() + colon + 1);
    e = e.substr(0, colon);
  }
  if (port != 0 && port != u.port) return false;
  if (e.starts_with("*.")) e = e.substr(1);
  if (e.starts_with(".")) return host.ends_with(e);
  return host == e || host.ends_with("." + e);
}

}  // namespace

proxyChoice chooseProxy(std::string_view url, const envReader& env) {
  auto u = parseUrl(url);
  if (!u) return {};
  if (isLoopback(u->host)) return {proxyChoice::direct, ""};
  auto value = u->scheme == "https" ? firstSet(env, "HTTPS_PROXY", "https_proxy") : firstSet(env, "HTTP_PROXY", "http_proxy");
  if (!value) return {};
  if (auto list = firstSet(env, "NO_PROXY", "no_proxy")) {
    std::string_view rest = *list;
    while (true) {
      auto comma = rest.find(',');
      if (noProxyMatches(rest.substr(0, comma), *u)) return {proxyChoice::direct, ""};
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::string proxyUrl = value->find("://") == std::string::npos ? "http://" + *value : *value;
  auto p = parseUrl(proxyUrl);
  if (!p || p->scheme != "http") return {};
  return {proxyChoice::named, p->host + ":" + std::to_string(p->port)};
}

}  // namespace veltrania
