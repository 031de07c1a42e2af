// The status poll's snapshot of the machine.
#include "app/app.h"
#include "codexconfig/held.h"
#include "codexconfig/probe.h"
#include "core/session.h"

namespace veltrania {

helperState currentState(const codexProbe& codexInstalled) {
  std::optional<bool> installed = codexInstalled();
  installState install = installCopy();
  loginState login = loginCopy();
  configProbe config = codexConfigured();
  std::optional<session> stored = loadSession();
  bool signedIn = stored.has_value();
  heldKey held = codexHeldKey(stored);

  helperState s;
  s.CodexInstalled = installed.value_or(false);
  s.CodexChecked = installed.has_value();
  s.Install = std::move(install);
  s.SignedIn = signedIn;
  s.Login = std::move(login);
  s.Configured = config.configured;
  s.Model = std::move(config.model);
  s.CodexHasKey = held.any;
  s.CodexKeyID = held.id;
  return s;
}

}  // namespace veltrania
