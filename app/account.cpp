// Questions about the account's keys that the screens and the operations share.
#include <algorithm>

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

bool listedAs(std::string_view listed, std::string_view secret) {
  if (listed.empty() || secret.empty()) return false;
  if (listed == secret) return true;
  // Where the mask begins and ends: the first and the last mask character.
  static constexpr std::string_view masks[] = {"\xE2\x80\xA6", "...", "*", "\xE2\x80\xA2"};  // "…", "...", "*", "•"
  std::size_t first = std::string_view::npos, last = 0;
  for (std::string_view m : masks) {
    if (std::size_t at = listed.find(m); at != std::string_view::npos) first = std::min(first, at);
    if (std::size_t at = listed.rfind(m); at != std::string_view::npos) last = std::max(last, at + m.size());
  }
  if (first == std::string_view::npos) return false;
  std::string_view head = listed.substr(0, first), tail = listed.substr(last);
  if (head.empty() && tail.empty()) return false;
  auto fits = [&](std::string_view s) {
    return head.size() + tail.size() < s.size() && s.starts_with(head) && s.ends_with(tail);
  };
  // Some relays list a key without its "sk-".
  return fits(secret) || (secret.starts_with("sk-") && fits(secret.substr(3)));
}

namespace {

// The account's key Codex's key was written as, when the account lists it as that key (the
// session's own key is that key whatever the listing looks like).
const appKey* listedHeldKey(const app& a) {
  const appKey* k = keyById(a, a.st.CodexKeyID);
  return k && (a.st.CodexKeyIsSessions || listedAs(k->Key, a.st.Codex.key)) ? k : nullptr;
}

}  // namespace

bool codexApplied(const app& a) {
  if (!usesRelay(a.st.Codex)) return false;
  return a.acc ? listedHeldKey(a) != nullptr : a.st.CodexKeyID != 0;
}

const appKey* inUseKey(const app& a) { return usesRelay(a.st.Codex) ? listedHeldKey(a) : nullptr; }

std::string_view codexModel(const app& a) {
  return a.st.Codex.model.empty() ? std::string_view("Codex 默认模型") : std::string_view(a.st.Codex.model);
}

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

bool codexGetsNewKey(const app& a) {
  const appKey* chosen = chosenKey(a);
  const appKey* used = inUseKey(a);
  return chosen && used && chosen != used;
}

bool groupChangePending(const app& a) { return a.groupDirty && codexApplied(a); }

codexKeyNote codexKeyState(const app& a) {
  if (a.st.Codex.key.empty()) return codexKeyNote::none;
  if (a.st.CodexKeyID == 0) return codexKeyNote::foreign;
  if (!a.acc) return codexKeyNote::unknown;
  const appKey* k = keyById(a, a.st.CodexKeyID);
  if (!k) return codexKeyNote::gone;
  // Listed otherwise than the key: the note of what was written is wrong about it.
  return listedHeldKey(a) ? codexKeyNote::listed : codexKeyNote::foreign;
}

const std::optional<std::string>& approvalAddress(app& a) {
  if (a.addressOf != a.st.Login.URL) {
    a.addressOf = a.st.Login.URL;
    a.address = a.addressOf.empty() ? std::nullopt : browserUrl(a.addressOf);
  }
  return a.address;
}

}  // namespace veltrania
