// HTTP as the relay client and the downloads use it. The real client is WinHTTP, Windows' own
// stack (TLS and certificate checks by the system); tests of the portable code put in fakes.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

namespace veltrania {

struct httpHeader {
  std::string name;
  std::string value;
  bool operator==(const httpHeader&) const = default;
};

struct httpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<httpHeader> headers;
  std::optional<std::string> body;  // none: the request has no body
};

struct httpResponse {
  int status = 0;
  std::vector<httpHeader> headers;
  std::string body;
  bool truncated = false;  // the body ended before its announced length
  // Where the response came from: the request's URL, or where its redirects led. A refusal
  // (a 401) means something only from the origin that was sent the credentials.
  std::string url;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct httpResult {
  httpResponse response;
  // No usable response: no connection, TLS failure, time-out, too many redirects, a body past
  // the size limit. When the failure came after the response's head (a body too large or too
  // late), `response` still holds the status and headers, without the body: a 401 stays a 401.
  error err;
};

class httpClient {
 public:
  virtual ~httpClient() = default;
  virtual httpResult send(const httpRequest& request) = 0;
};

struct httpLimits {
  duration total = std::chrono::seconds(20);  // the whole exchange: connect, send, redirects, body
  // A larger reply is an error, not unbounded memory. The relay's replies are kilobytes, its
  // model list included.
  std::size_t maxBody = 1u << 20;
  int maxRedirects = 10;
};

// A client over Windows' HTTP stack with these limits and the proxy rules of proxy.h. Redirects
// are followed as followRedirect says. A proxy's 407 that its credentials (if any) did not
// satisfy is an error, not a response.
std::unique_ptr<httpClient> makeSystemHttp(const httpLimits& limits);

struct redirectHop {
  httpRequest next;
  error err;  // the redirect must not be followed
};
// Where a redirect to `location` leads, for `current`, a hop of the exchange that began with
// `original`. Never from https to http, and never a request other than GET or HEAD to another
// origin: what it submits (a sign-in's device code) is meant for the relay alone, whether the
// redirect would send it along (307, 308) or drop it (301-303). Like browsers, 303 (and 301/302
// after a POST) continue as GET without the body. Every header of the original request goes
// along (a download's Range included) except the credentials, X-App-Token and Authorization,
// whenever the hop leaves the original request's origin: they belong to the host they were
// meant for.
redirectHop followRedirect(const httpRequest& original, const httpRequest& current, int status,
                           std::string_view location);

// The process's one client for the relay: 20 seconds per exchange.
httpClient& sharedHttp();

// ---- downloads ------------------------------------------------------------------------------

struct bodyRead {
  std::size_t got = 0;  // 0 with no error: the body has ended
  error err;            // the connection broke, or nothing came within the stall limit
};

// A response body read as it arrives, for files too large to hold in memory.
class httpBody {
 public:
  virtual ~httpBody() = default;
  virtual bodyRead read(char* buf, std::size_t n) = 0;
};

struct httpStream {
  httpResponse head;  // status and headers; no body
  std::unique_ptr<httpBody> body;
  error err;          // no response: no connection, TLS failure, headers too late
};

class httpStreamer {
 public:
  virtual ~httpStreamer() = default;
  virtual httpStream open(const httpRequest& request) = 0;
};

struct streamLimits {
  duration headers = std::chrono::seconds(30);  // for the response headers to arrive
  duration stall = std::chrono::seconds(30);    // the longest wait for the next bytes of the body
  int maxRedirects = 10;
};

// Downloads over Windows' HTTP stack with the proxy rules of proxy.h; no limit on the whole
// transfer, only on the headers and on a stalled body.
std::unique_ptr<httpStreamer> makeSystemStreamer(const streamLimits& limits);

}  // namespace veltrania
