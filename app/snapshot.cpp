// The status poll's snapshot of the machine.
#include "app/app.h"
#include "codexconfig/probe.h"
#include "core/session.h"

namespace veltrania {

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
