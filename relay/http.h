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
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct httpResult {
  httpResponse response;
  error err;  // no response at all: no connection, TLS failure, time-out, too many redirects
};

class httpClient {
 public:
  virtual ~httpClient() = default;
  virtual httpResult send(const httpRequest& request) = 0;
};

struct httpLimits {
  duration total = std::chrono::seconds(20);  // the whole exchange: connect, send, redirects, body
  std::size_t maxBody = 16u << 20;            // a larger reply is an error, not unbounded memory
  int maxRedirects = 10;
};

// A client over Windows' HTTP stack with these limits and the proxy rules of proxy.h. Redirects
// are followed, but never from https to http.
std::unique_ptr<httpClient> makeSystemHttp(const httpLimits& limits);

// The process's one client for the relay: 20 seconds per exchange.
httpClient& sharedHttp();

}  // namespace veltrania
