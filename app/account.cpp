// Questions about the account's keys that the screens and the operations share.
#include "app/app.h"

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

const appKey* chosenKey(const app& a) {
  if (a.pendingKey != 0 && a.acc) {
    for (const appKey& k : a.acc->Keys) {
      if (k.ID == a.pendingKey) return &k;
    }
  }
  return boundKey(a);
}

bool switching(const app& a) {
  const appKey* bound = boundKey(a);
  const appKey* chosen = chosenKey(a);
  return bound && chosen && chosen != bound;
}

}  // namespace veltrania
