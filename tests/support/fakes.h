// In-memory stand-ins for the seams the relay and the session store use: data protection that
// only pretends, and an HTTP client that answers from a script and records every request.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/session.h"
#include "relay/http.h"

namespace veltrania::testing {

// Seals by flipping bits behind a marker, so a test can tell sealed bytes from plain ones.
class fakeProtector final : public dataProtector {
 public:
  bool fail = false;
  int unprotects = 0;
  bytesResult protect(std::string_view plain) override;
  bytesResult unprotect(std::string_view sealed) override;
};

class fakeHttp final : public httpClient {
 public:
  // Answers for "METHOD /path" (the URL without its origin), used in order; the last one repeats.
  void on(const std::string& route, httpResult answer);
  void on(const std::string& route, int status, std::string body);
  // Replaces whatever the route would have answered.
  void set(const std::string& route, int status, std::string body);
  // Forgets the script and the recorded requests.
  void reset();
  // Every request fails like a machine without network.
  bool offline = false;

  httpResult send(const httpRequest& request) override;

  std::vector<httpRequest> requests();
  int count(const std::string& route);

 private:
  std::mutex mu_;
  std::map<std::string, std::deque<httpResult>> answers_;
  std::vector<httpRequest> requests_;
};

}  // namespace veltrania::testing
