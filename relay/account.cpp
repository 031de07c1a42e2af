/*
 * Loads the signed-in account for the window: three GET calls fill one accountData in turn
 * (profile, keys, groups), each through a callback that reads the reply's fields, and the first
 * failing call ends the fetch with its error and no data. Keys are then marked bound against the
 * stored session and groups put in display order; setKeyGroup moves one key to another group.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "relay/fields.h"
#include "relay/relay.h"

namespace veltrania {

using json = nlohmann::json;

namespace {

appKey readKey(const json& j) {
  appKey k;
  readField(j, "id", k.ID);
  readField(j, "name", k.Name);
  readField(j, "key", k.Key);
  readField(j, "group", k.Group);
  readField(j, "status", k.Status);
  readField(j, "unlimited", k.Unlimited);
  readField(j, "remain", k.Remain);
  readField(j, "used", k.Used);
  readField(j, "bound", k.Bound);
  return k;
}

appGroup readGroup(const json& j) {
  appGroup g;
  readField(j, "name", g.Name);
  readField(j, "desc", g.Desc);
  readField(j, "color", g.Color);
  readField(j, "ratio", g.Ratio);
  return g;
}

// A reply that is not an array throws the same kind of type_error (id 302) that readField raises
// for a value of the wrong type.
template <class T>
std::vector<T> readList(const json& data, T (*readOne)(const json&)) {
  if (!data.is_array()) {
    throw json::type_error::create(302, "type must be array, but is " + std::string(data.type_name()), &data);
  }
  std::vector<T> out;
  for (const auto& item : data) out.push_back(readOne(item));
  return out;
}

}  // namespace

accountResult relayClient::fetchAccount() {
  auto session = s_.sessions->load();
  // Without a stored session no request is made at all.
  if (!session) return {std::nullopt, errSessionExpired};
  accountData acc;
  if (error err = call("GET", "/api/app/me", std::nullopt, [&](const json& d) {
        readField(d, "username", acc.Me.Username);
        readField(d, "display", acc.Me.Display);
        readField(d, "balance", acc.Me.Balance);
        readField(d, "used", acc.Me.Used);
      })) {
    return {std::nullopt, err};
  }
  if (error err = call("GET", "/api/app/keys", std::nullopt, [&](const json& d) { acc.Keys = readList(d, readKey); })) {
    return {std::nullopt, err};
  }
  if (error err =
          call("GET", "/api/app/groups", std::nullopt, [&](const json& d) { acc.Groups = readList(d, readGroup); })) {
    return {std::nullopt, err};
  }
  // Bound is worked out here from the session's TokenID, replacing any "bound" the relay sent:
  // keys 3 and 7 with TokenID 7 leave only key 7 bound.
  for (auto& k : acc.Keys) k.Bound = k.ID == session->TokenID;
  // "auto" sorts first, the rest by name byte by byte: ["pro","auto","basic"] becomes
  // ["auto","basic","pro"]; the stable sort keeps equal names in the relay's order.
  std::stable_sort(acc.Groups.begin(), acc.Groups.end(), [](const appGroup& a, const appGroup& b) {
    if ((a.Name == "auto") != (b.Name == "auto")) return a.Name == "auto";
    return a.Name < b.Name;
  });
  return {std::move(acc), {}};
}

error relayClient::setKeyGroup(std::int64_t keyId, std::string_view group) {
  // The id goes into the path in decimal: keyId 42 gives /api/app/keys/42/group.
  return call("PUT", "/api/app/keys/" + std::to_string(keyId) + "/group", relayFields{{"group", std::string(group)}},
              nullptr);
}

}  // namespace veltrania
