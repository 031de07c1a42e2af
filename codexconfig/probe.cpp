#include "codexconfig/probe.h"

#include "codexconfig/config_reader.h"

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
  const bool hasOrigin = !origin.empty() && text.find(origin) != std::string_view::npos;
  probe.configured = text.find(provider) != std::string_view::npos && hasOrigin;

  // A profile selected at the top level overrides the top-level provider and model with those it
  // sets, and Codex does not start with one that is not there. Only a file that mentions a
  // profile at all is read as TOML, through the guarded reader: this runs in every poll cycle on
  // whatever the file holds. A file that does not read as TOML keeps the plain text answer.
  if (text.find("profile") == std::string_view::npos) return probe;
  std::optional<selectedProfile> chosen;
  try {
    std::optional<toml::value> doc = readConfigToml(text);
    if (doc) chosen = profileIn(*doc);
  } catch (...) {
    return probe;
  }
  if (!chosen) return probe;
  if (!chosen->name || !chosen->defined || !chosen->usable) {
    probe.configured = false;
    return probe;
  }
  if (chosen->model) probe.model = *chosen->model;
  if (chosen->modelProvider) {
    probe.configured = *chosen->modelProvider == providerId && hasOrigin;
  } else {
    // The profile leaves the provider to the top level: read there, not anywhere in the text (an
    // unselected profile may name the relay).
    probe.configured = false;
    try {
      std::optional<toml::value> doc = readConfigToml(text);
      if (doc && doc->is_table() && doc->contains("model_provider")) {
        const toml::value& p = doc->at("model_provider");
        probe.configured = p.is_string() && p.as_string().str == providerId && hasOrigin;
      }
    } catch (...) {
      probe.configured = false;
    }
  }
  return probe;
}

configProbe codexConfigured() {
  auto text = readFile(codexHome() / "config.toml");
  if (!text) return {};
  return probeConfig(*text, relayOrigin());
}

}  // namespace veltrania
