#include "core/state.h"

#include "core/env.h"
#include "core/origin.h"
#include "core/text.h"
#include "core/session.h"

namespace veltrania {

std::mutex installMu;
installState installProgress;
std::mutex loginMu;
loginState loginProgress;

void setInstall(const std::function<void(installState&)>& mutate) {
  std::lock_guard lock(installMu);
  mutate(installProgress);
}

void setLogin(std::string phase, std::string userCode, std::string url, std::string error, bool add) {
  std::lock_guard lock(loginMu);
  loginProgress = {std::move(phase), std::move(userCode), std::move(url), std::move(error), add};
}

namespace {
std::uint64_t newestFlow = 0;  // guarded by loginMu
}

std::uint64_t beginLoginFlow(std::string userCode, std::string url, bool add) {
  std::lock_guard lock(loginMu);
  loginProgress = {"waiting", std::move(userCode), std::move(url), "", add};
  return ++newestFlow;
}

bool loginFlowCurrent(std::uint64_t flow) {
  std::lock_guard lock(loginMu);
  return flow == newestFlow;
}

bool setLoginFor(std::uint64_t flow, std::string phase, std::string userCode, std::string url, std::string error,
                 bool add) {
  std::lock_guard lock(loginMu);
  if (flow != newestFlow) return false;
  loginProgress = {std::move(phase), std::move(userCode), std::move(url), std::move(error), add};
  return true;
}

void endLoginFlows() {
  std::lock_guard lock(loginMu);
  ++newestFlow;
  loginProgress = loginState();
}

installState installCopy() {
  std::lock_guard lock(installMu);
  return installProgress;
}

loginState loginCopy() {
  std::lock_guard lock(loginMu);
  return loginProgress;
}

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
  probe.configured = text.find(R"(model_provider = "veltrania")") != std::string_view::npos &&
                     !origin.empty() && text.find(origin) != std::string_view::npos;
  return probe;
}

configProbe codexConfigured() {
  auto text = readFile(codexHome() / "config.toml");
  if (!text) return {};
  return probeConfig(*text, relayOrigin());
}

helperState currentState(const codexProbe& codexInstalled) {
  bool installed = codexInstalled();
  installState install = installCopy();
  loginState login = loginCopy();
  configProbe config = codexConfigured();
  bool signedIn = loadSession().has_value();

  helperState s;
  s.CodexInstalled = installed;
  s.Install = std::move(install);
  s.SignedIn = signedIn;
  s.Login = std::move(login);
  s.Configured = config.configured;
  s.Model = std::move(config.model);
  return s;
}

}  // namespace veltrania
