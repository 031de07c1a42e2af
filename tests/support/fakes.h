// In-memory stand-ins for the seams the relay and the session store use: data protection that
// only pretends, and an HTTP client that answers from a script and records every request.
#pragma once

#include <condition_variable>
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
  // Runs at the start of every protect, on the caller's thread: a test can hold a save there.
  std::function<void()> onProtect;
  bytesResult protect(std::string_view plain) override;
  bytesResult unprotect(std::string_view sealed) override;
};

class fakeHttp final : public httpClient {
 public:
  // Answers for "METHOD /path" (the URL without its origin), used in order; the last one repeats.
  // An answer without a URL of its own comes from the request's URL, as when nothing redirected.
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

// An HTTP client whose replies the test hands out: a request of a held route waits until the
// test releases an answer for it, so concurrent tasks see their replies in the order the test
// chooses. Other routes are answered at once by `others`.
class heldHttp final : public httpClient {
 public:
  void hold(const std::string& route);
  // Waits (up to 10 s of real time) until a request of the route is waiting; false if none came.
  bool awaitHeld(const std::string& route);
  void release(const std::string& route, httpResult answer);
  void release(const std::string& route, int status, std::string body);
  // Holds nothing any more and forgets the requests (none may be waiting); `others` too.
  void reset();

  httpResult send(const httpRequest& request) override;
  // Every request, held or not, as it was sent.
  std::vector<httpRequest> requests();

  fakeHttp others;

 private:
  struct gate {
    int waiting = 0;
    std::deque<httpResult> answers;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, gate> held_;
  std::vector<httpRequest> requests_;
};

}  // namespace veltrania::testing
