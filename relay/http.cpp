/*
 * Implements the transport-neutral parts of HTTP: case-insensitive header lookup, the rules
 * deciding whether and how a redirect is followed, and the process-wide client.
 */
#include "relay/http.h"

#include <algorithm>
#include <cctype>

#include "relay/url.h"

namespace veltrania {

namespace {

// Case is folded per byte through unsigned char, so "content-length" matches "Content-Length".
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> httpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    // The first matching header wins.
    if (sameName(h.name, name)) return h.value;
  }
  return std::nullopt;
}

redirectHop followRedirect(const httpRequest& original, const httpRequest& current, int status,
                           std::string_view location) {
  redirectHop hop;
  auto from = parseUrl(current.url);
  auto resolved = resolveUrl(current.url, location);
  auto to = resolved ? parseUrl(*resolved) : std::nullopt;
  if (!from || !to) {
    hop.err = error::make("服务器跳转到了无效的网址");
    return hop;
  }
  if (from->scheme == "https" && to->scheme != "https") {
    hop.err = error::make("服务器要求从加密连接跳转到不加密的连接，已拒绝");
    return hop;
  }
  auto first = parseUrl(original.url);
  // Origin is judged against the original request, not the previous hop; an unparseable original
  // counts as leaving.
  bool leaves = !first || !sameOrigin(*first, *to);
  if (leaves && current.method != "GET" && current.method != "HEAD") {
    hop.err = error::make("服务器要求把提交的内容转到另一个网站，已拒绝");
    return hop;
  }
  hop.next = current;
  hop.next.url = *resolved;
  // 303 always turns into GET, 301 and 302 only after a POST: POST with 302 becomes GET without a
  // body, while PUT with 301 keeps its method and body; HEAD stays HEAD.
  if (status == 303 || ((status == 301 || status == 302) && current.method == "POST")) {
    if (current.method != "HEAD") hop.next.method = "GET";
    hop.next.body.reset();
  }
  // Headers are rebuilt from the original on every hop, so a hop that comes back to the original
  // origin carries the credentials again.
  hop.next.headers = original.headers;
  if (leaves) {
    std::erase_if(hop.next.headers, [](const httpHeader& h) {
      return sameName(h.name, "X-App-Token") || sameName(h.name, "Authorization");
    });
  }
  return hop;
}

httpClient& sharedHttp() {
  // Created once, on first call, with the default limits.
  static std::unique_ptr<httpClient> client = makeSystemHttp(httpLimits{});
  return *client;
}

}  // namespace veltrania
