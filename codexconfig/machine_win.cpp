#include <windows.h>
#include <wincred.h>

#include <vector>

#include "codexconfig/machine.h"
#include "core/utf.h"

namespace veltrania {

namespace {

// A text value as stored, not expanded: whether it is set is what counts.
std::optional<std::string> registryText(HKEY root, const wchar_t* key, std::string_view name) {
  std::wstring value = wide(name);
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  for (int tries = 0; tries < 3; ++tries) {
    DWORD bytes = 0;
    if (RegGetValueW(root, key, value.c_str(), flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = DWORD(buf.size() * sizeof(wchar_t));
    LSTATUS rc = RegGetValueW(root, key, value.c_str(), flags, nullptr, buf.data(), &size);
    if (rc == ERROR_MORE_DATA) continue;  // grew meanwhile
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return narrow(std::wstring_view(buf.data()));
  }
  return std::nullopt;
}

// Codex keeps its credentials as generic credentials of the service "Codex Auth" (the target is
// the account, a dot and the service).
bool codexCredential() {
  DWORD count = 0;
  PCREDENTIALW* creds = nullptr;
  if (!CredEnumerateW(nullptr, 0, &count, &creds)) return false;
  bool found = false;
  for (DWORD i = 0; i < count && !found; ++i) {
    const wchar_t* target = creds[i]->TargetName;
    found = creds[i]->Type == CRED_TYPE_GENERIC && target &&
            std::wstring_view(target).find(L"Codex Auth") != std::wstring_view::npos;
  }
  CredFree(creds);
  return found;
}

}  // namespace

codexMachine readCodexMachine(std::string_view name) {
  codexMachine m;
  m.userVariable = registryText(HKEY_CURRENT_USER, L"Environment", name);
  m.systemVariable =
      registryText(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", name);
  m.policyRequirements = registryText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\OpenAI\\Codex", "RequirementsPath");
  m.keyringEntry = codexCredential();
  return m;
}

}  // namespace veltrania
