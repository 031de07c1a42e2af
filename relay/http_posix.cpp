#include "relay/http.h"

namespace veltrania {

namespace {

// The helper speaks HTTP through Windows' own stack; the native build runs its logic on fakes.
class unavailableHttp final : public httpClient {
 public:
  httpResult send(const httpRequest&) override { return {{}, error::make("只能在 Windows 上联网")}; }
};

class unavailableStreamer final : public httpStreamer {
 public:
  httpStream open(const httpRequest&) override { return {{}, nullptr, error::make("只能在 Windows 上联网")}; }
};

}  // namespace

std::unique_ptr<httpClient> makeSystemHttp(const httpLimits&) { return std::make_unique<unavailableHttp>(); }

std::unique_ptr<httpStreamer> makeSystemStreamer(const streamLimits&) {
  return std::make_unique<unavailableStreamer>();
}

}  // namespace veltrania
