// The status poll's snapshot of the machine.
#include "app/app.h"
#include "codexconfig/codex_reads.h"
#include "codexconfig/held.h"
#include "core/session.h"

namespace veltrania {

// Each source is read once before the state is built. An empty optional from the probe means the
// check has not answered, giving CodexChecked false and CodexInstalled false.
helperState currentState(const codexProbe& codexInstalled) {
  std::optional<bool> installed = codexInstalled();
  installState install = installCopy();
  loginState login = loginCopy();
  codexReading codex = codexReadingNow();
  std::optional<session> stored = loadSession();

  helperState s;
  s.CodexInstalled = installed.value_or(false);
  s.CodexChecked = installed.has_value();
  s.Install = std::move(install);
  s.SignedIn = stored.has_value();
  s.Login = std::move(login);
  s.CodexKeyID = identifyHeldKey(codex.key, readWrittenKeys(writtenKeyFile()), stored);
  // True only for a stored session with a nonzero TokenID whose APIKey equals Codex's key, and
  // that key must be non-empty, so two empty keys never count.
  s.CodexKeyIsSessions = stored && stored->TokenID != 0 && !codex.key.empty() && stored->APIKey == codex.key;
  // Moved only after the two lines above have read codex.key.
  s.Codex = std::move(codex);
  return s;
}

}  // namespace veltrania
