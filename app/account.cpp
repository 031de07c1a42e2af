// Questions about the account's keys that the screens and the operations share.
#include "app/app.h"
#include "relay/url.h"

namespace veltrania {

const appGroup* groupFor(const app& a, std::string_view name) {
  if (!a.acc) return nullptr;
  for (const appGroup& g : a.acc->Groups) {
    if (g.Name == name) return &g;
  }
  return nullptr;
}

const appKey* boundKey(const app& a) {
  if (!a.acc) return nullptr;
  for (const appKey& k : a.acc->Keys) {
    if (k.Bound) return &k;
  }
  return nullptr;
}

const appKey* keyById(const app& a, std::int64_t id) {
  if (!a.acc || id == 0) return nullptr;
  for (const appKey& k : a.acc->Keys) {
    if (k.ID == id) return &k;
  }
  return nullptr;
}

const appKey* inUseKey(const app& a) { return a.st.CodexHasKey ? keyById(a, a.st.CodexKeyID) : nullptr; }

// Codex's own key while the account lists it; else the session's; else, when the session's key
// is not among the account's any more (deleted on the website), the first key that is.
const appKey* defaultKey(const app& a) {
  if (const appKey* k = inUseKey(a)) return k;
  if (const appKey* k = boundKey(a)) return k;
  return a.acc && !a.acc->Keys.empty() ? &a.acc->Keys.front() : nullptr;
}

const appKey* chosenKey(const app& a) {
  if (const appKey* k = keyById(a, a.pendingKey)) return k;
  return defaultKey(a);
}

bool switching(const app& a) {
  const appKey* chosen = chosenKey(a);
  return chosen && chosen != boundKey(a);
}

codexKeyNote codexKeyState(const app& a) {
  if (!a.st.CodexHasKey) return codexKeyNote::none;
  if (a.st.CodexKeyID == 0) return codexKeyNote::foreign;
  if (!a.acc) return codexKeyNote::unknown;
  return inUseKey(a) ? codexKeyNote::listed : codexKeyNote::gone;
}

const std::optional<std::string>& approvalAddress(app& a) {
  if (a.addressOf != a.st.Login.URL) {
    a.addressOf = a.st.Login.URL;
    a.address = a.addressOf.empty() ? std::nullopt : browserUrl(a.addressOf);
  }
  return a.address;
}

}  // namespace veltrania
