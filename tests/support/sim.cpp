#include "tests/support/sim.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/env.h"
#include "core/files.h"

namespace veltrania::testing {

namespace {

// The fixture names the file with a Linux path; under Wine that is drive Z:.
fs::path hostPath(std::string p) {
  if (p.starts_with("/")) {
    std::replace(p.begin(), p.end(), '/', '\\');
    p = "Z:" + p;
  }
  return pathOf(p);
}

}  // namespace

// The control API echoes what a test set up (a fault's body of a mebibyte and more), so its
// replies may be larger than the relay's own.
relaySim::relaySim() : http_(makeSystemHttp({.maxBody = 64u << 20})) {
  auto file = envVar("VELTRANIA_SIM_ORIGIN_FILE");
  if (file) origin_ = readFile(hostPath(*file)).value_or("");
  while (!origin_.empty() && (origin_.back() == '\n' || origin_.back() == '\r')) origin_.pop_back();
  if (origin_.empty()) ADD_FAILURE() << "the relay simulator is not running (VELTRANIA_SIM_ORIGIN_FILE)";
  control("POST", "/_sim/reset");
}

nlohmann::json relaySim::control(const std::string& method, const std::string& path, const nlohmann::json& body) {
  httpRequest req;
  req.method = method;
  req.url = origin_ + path;
  if (!body.is_null()) {
    req.body = body.dump();
    req.headers.push_back({"Content-Type", "application/json"});
  }
  httpResult r = http_->send(req);
  EXPECT_FALSE(r.err) << method << " " << path << ": " << r.err.text();
  EXPECT_LT(r.response.status, 300) << method << " " << path << ": " << r.response.body;
  auto j = nlohmann::json::parse(r.response.body, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

std::vector<nlohmann::json> relaySim::requests() {
  auto j = control("GET", "/_sim/requests");
  std::vector<nlohmann::json> out;
  for (auto& r : j) {
    if (!r.value("path", "").starts_with("/_sim/")) out.push_back(r);
  }
  return out;
}

}  // namespace veltrania::testing
