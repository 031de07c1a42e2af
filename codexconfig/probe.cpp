#include "codexconfig/probe.h"

#include "core/env.h"
#include "core/origin.h"
#include "core/text.h"

namespace veltrania {

fs::path codexHome() {
  if (auto home = envVar("CODEX_HOME"); home && !home->empty()) return pathOf(*home);
  return pathOf(envVar("USERPROFILE").value_or("")) / ".codex";
}

configProbe probeConfig(std::string_view text, std::string_view origin) {
  configProbe probe;
  std::string_view rest = text;
  for (bool more = true; more;) {
    auto nl = rest.find('\n');
    more = nl != std::string_view::npos;
    std::string_view line = trimSpace(rest.substr(0, nl));
    rest = more ? rest.substr(nl + 1) : std::string_view();
    auto eq = line.find('=');
    if (eq == std::string_view::npos || trimSpace(line.substr(0, eq)) != "model") continue;
    std::string_view value = trimSpace(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    probe.model = value;
    break;
  }
  std::string provider = "model_provider = \"" + std::string(providerId) + "\"";
  probe.configured =
      text.find(provider) != std::string_view::npos && !origin.empty() && text.find(origin) != std::string_view::npos;
  return probe;
}

configProbe codexConfigured() {
  auto text = readFile(codexHome() / "config.toml");
  if (!text) return {};
  return probeConfig(*text, relayOrigin());
}

}  // namespace veltrania
