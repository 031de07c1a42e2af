// The relay simulator as the Windows tests see it: its origin (from the file its fixture writes)
// and its control API, spoken through the same HTTP client the helper uses.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "relay/http.h"

namespace veltrania::testing {

class relaySim {
 public:
  relaySim();  // resets the simulator
  const std::string& origin() const { return origin_; }
  // A control call; returns the reply's JSON (null when it has none).
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr);
  std::vector<nlohmann::json> requests();  // the request log, oldest first
  void fault(const nlohmann::json& what) { control("POST", "/_sim/faults", what); }

 private:
  std::string origin_;
  std::unique_ptr<httpClient> http_;
};

}  // namespace veltrania::testing
