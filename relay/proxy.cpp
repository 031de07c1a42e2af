/*
 * Decides how one request URL travels: direct, through a named proxy, or with the kind left at
 * system, which leaves the choice to Windows' own settings. chooseProxy reads the proxy
 * environment variables and walks a NO_PROXY list through noProxyMatches, while userProxy walks a
 * bypass list through bypassMatches and its "*" wildcards. Both parse the URL with parseUrl first
 * and send loopback hosts direct before looking at any setting. Hosts arrive lower-cased from
 * parseUrl, entries are lower-cased here, and bareHost drops IPv6 brackets so the two compare as
 * text.
 */
#include "relay/proxy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "core/text.h"
#include "relay/url.h"

namespace veltrania {

namespace {

// The upper-case name wins when both are set; a value of only blanks counts as unset, and the
// value returned is trimmed.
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
    // The inner loop reads up to four digits, so "1000" fails on length rather than growing the
    // octet; "256" fails on range. Leading zeros pass: "010" reads as 10.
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
  // "[::1]" becomes "::1". A host of two characters or fewer is returned unchanged.
  return host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
}

bool isLoopback(const std::string& host) {
  std::string h = bareHost(host);
  if (h == "localhost" || h.ends_with(".localhost") || h == "::1") return true;
  auto ip = ipv4(h);
  return ip && (*ip >> 24) == 127;
}

// Decimal digits only, within [low, high]; none for anything else.
std::optional<int> number(std::string_view s, int low, int high) {
  // At most five digits keep the int from overflowing (99999 at most) before the range check.
  if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  if (n < low || n > high) return std::nullopt;
  return n;
}

// Splits "host:port" or "[v6]:port" into the host (brackets removed) and the port (0 when none);
// none when the port is not one.
std::optional<std::pair<std::string, int>> hostAndPort(std::string_view e) {
  // The range 1..65535 leaves 0 free to mean "no port". "[::1]:8080" gives ("::1", 8080); "[::1]"
  // gives ("::1", 0).
  if (e.starts_with("[")) {
    auto close = e.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = e.substr(close + 1);
    if (after.empty()) return std::pair{std::string(e.substr(1, close - 1)), 0};
    if (after.front() != ':') return std::nullopt;
    auto port = number(after.substr(1), 1, 65535);
    if (!port) return std::nullopt;
    return std::pair{std::string(e.substr(1, close - 1)), *port};
  }
  auto colon = e.rfind(':');
  // A bare IPv6 address has more than one colon, so it is taken whole as a host with no port.
  if (colon == std::string_view::npos || e.find(':') != colon) return std::pair{std::string(e), 0};
  auto port = number(e.substr(colon + 1), 1, 65535);
  if (!port) return std::nullopt;
  return std::pair{std::string(e.substr(0, colon)), *port};
}

bool noProxyMatches(std::string_view entry, const urlParts& u) {
  entry = trimSpace(entry);
  if (entry.empty()) return false;
  if (entry == "*") return true;
  std::string e = asciiLower(entry);
  std::string host = bareHost(u.host);

  // CIDR entries match only when both the entry and the URL's host are IPv4 literals.
  if (auto slash = e.find('/'); slash != std::string::npos) {  // CIDR
    auto net = ipv4(std::string_view(e).substr(0, slash));
    auto bits = number(std::string_view(e).substr(slash + 1), 0, 32);
    auto ip = ipv4(host);
    if (!net || !bits || !ip) return false;
    std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t(0) << (32 - *bits);
    return (*net & mask) == (*ip & mask);
  }
  auto split = hostAndPort(e);
  if (!split) return false;
  int port = split->second;
  e = split->first;
  if (port != 0 && port != u.port) return false;
  // "*.example.com" turns into ".example.com": subdomains only.
  if (e.starts_with("*.")) e = e.substr(1);
  if (e.starts_with(".")) return host.ends_with(e);
  // "example.com" matches itself and "a.example.com" but not "badexample.com".
  return host == e || host.ends_with("." + e);
}

// "*" stands for any run of characters, also none.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  // Backtracks to the last "*" seen. On a mismatch, that star absorbs one more character of text
  // and matching resumes. "*.corp" against "a.b.corp" first fails at "b", then succeeds once the
  // star covers "a.b".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars were skipped, so they may match nothing.
  return p == pattern.size();
}

bool bypassMatches(std::string_view entry, const urlParts& u) {
  std::string e = asciiLower(trimSpace(entry));
  std::string host = bareHost(u.host);
  if (e.empty()) return false;
  // Only names with no dot; the colon test keeps IPv6 literals out.
  if (e == "<local>") return host.find('.') == std::string::npos && host.find(':') == std::string::npos;
  if (auto sep = e.find("://"); sep != std::string::npos) {
    if (e.substr(0, sep) != u.scheme) return false;
    e = e.substr(sep + 3);
  }
  auto split = hostAndPort(e);
  if (!split) return false;
  if (split->second != 0 && split->second != u.port) return false;
  return wildcardMatch(split->first, host);
}

}  // namespace

proxyChoice chooseProxy(std::string_view url, const envReader& env) {
  auto u = parseUrl(url);
  // An unparseable URL, or no proxy variable at all, leaves the choice to the system.
  if (!u) return {};
  if (isLoopback(u->host)) return {proxyChoice::direct, ""};
  auto value = u->scheme == "https" ? firstSet(env, "HTTPS_PROXY", "https_proxy") : firstSet(env, "HTTP_PROXY", "http_proxy");
  if (!value) return {};
  if (auto list = firstSet(env, "NO_PROXY", "no_proxy")) {
    std::string_view rest = *list;
    // Each comma-separated piece is tried, the text after the last comma included; empty pieces
    // match nothing.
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
  // The port is always written out, 80 when the value names none; an IPv6 host keeps its brackets.
  proxyChoice choice{proxyChoice::named, p->host + ":" + std::to_string(p->port)};
  if (!p->userInfo.empty()) {
    auto colon = p->userInfo.find(':');
    // Split at the first colon, so the password may itself hold colons.
    choice.user = percentDecode(std::string_view(p->userInfo).substr(0, colon));
    if (colon != std::string::npos) choice.password = percentDecode(std::string_view(p->userInfo).substr(colon + 1));
  }
  return choice;
}

proxyChoice userProxy(std::string_view url, std::string_view proxy, std::string_view bypass) {
  auto u = parseUrl(url);
  proxy = trimSpace(proxy);
  // Unlike chooseProxy, a missing or blank proxy means direct, not the system's choice.
  if (!u || isLoopback(u->host) || proxy.empty()) return {proxyChoice::direct, ""};
  while (!bypass.empty()) {
    // Runs of separators leave empty entries, which bypassMatches rejects.
    auto end = bypass.find_first_of(";, \t\r\n");
    if (bypassMatches(bypass.substr(0, end), *u)) return {proxyChoice::direct, ""};
    if (end == std::string_view::npos) break;
    bypass.remove_prefix(end + 1);
  }
  return {proxyChoice::named, std::string(proxy)};
}

}  // namespace veltrania
