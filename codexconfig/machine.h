// The settings Codex reads from outside its home folder that only Windows keeps: the environment
// a program started from the shell gets (the user's and the system's variables in the registry,
// not this process's own, which may be older), the policy that moves Codex's requirements file,
// and the Credential Manager.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrania {

struct codexMachine {
  std::optional<std::string> userVariable;    // the variable in HKCU\Environment
  std::optional<std::string> systemVariable;  // ...and in the system's environment
  // HKLM\SOFTWARE\Policies\OpenAI\Codex, value RequirementsPath.
  std::optional<std::string> policyRequirements;
  bool keyringEntry = false;  // a generic credential of Codex's ("Codex Auth")
};

// Reads them for the variable `name`. Elsewhere than on Windows the process's own environment
// stands for the user's, and there is no policy or Credential Manager.
codexMachine readCodexMachine(std::string_view name);

}  // namespace veltrania
