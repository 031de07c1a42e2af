#include "app/record.h"

#include <nlohmann/json.hpp>

#include "uikit/record.h"

namespace veltrania {

std::string frameRecord(const app& a, std::uint64_t frameNo, std::uint32_t timerMs) {
  nlohmann::json out = nlohmann::json::object();
  recordFrame(a.u, frameNo, timerMs, out);
  out["panel"] = int(a.panel);
  out["url"] = lastBrowserRequest();
  out["state"] = {{"codexInstalled", a.st.CodexInstalled},
                  {"codexChecked", a.st.CodexChecked},
                  {"signedIn", a.st.SignedIn},
                  {"install", phaseName(a.st.Install.Phase)},
                  {"login", phaseName(a.st.Login.Phase)},
                  {"configured", usesRelay(a.st.Codex)},
                  {"applied", codexApplied(a)},
                  {"accountLoaded", a.acc.has_value()}};
  // Texts come from the relay and the user; a stray invalid byte must not cost the record.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace veltrania
