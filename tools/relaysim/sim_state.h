// What the simulated relay knows: its users with their keys and app tokens, the groups a key can
// be in, and the models each group offers. It is plain data that reads from and writes to JSON in
// one shape, so that tests can seed it exactly (PUT /_sim/state) and read it back.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrania::relaysim {

struct simKey {
  std::int64_t id = 0;
  std::string name;
  std::string key;          // as the key list shows it, masked ("sk-VtD…yH5z")
  std::string secret;       // the full key: the secret endpoint hands it out, /v1/models takes it
  std::string group;        // "" is the default group
  std::int64_t status = 1;  // 1 enabled, anything else disabled
  bool unlimited = false;
  double remain = 0;
  double used = 0;
};

// An app token, handed to the helper when a device sign-in is approved. `keys` are the keys the
// user authorised for the helper through it (the key list shows those); `bound` is the key whose
// secret was fetched last with it, which is the key the helper has put into Codex.
struct appToken {
  std::string token;
  std::vector<std::int64_t> keys;
  std::int64_t bound = 0;
};

struct simUser {
  std::string username;
  std::string display;
  double balance = 0;
  double used = 0;
  std::vector<simKey> keys;
  std::vector<appToken> appTokens;
};

struct simGroup {
  std::string name;
  std::string desc;
  std::string color;
  // Kept as it was given: absent, JSON null, or a number. The group list copies it unchanged,
  // because clients must cope with all three.
  std::optional<nlohmann::json> ratio;
};

struct simState {
  std::vector<simUser> users;
  std::vector<simGroup> groups;  // in the order the group list replies, deliberately unsorted
  // Model ids per group name. A group without an entry offers nothing, except "auto", which then
  // offers every model of every list.
  std::map<std::string, std::vector<std::string>> models;
};

// The demo account and its surroundings; the README lists them.
simState seededState();

nlohmann::ordered_json stateJson(const simState& s);
// Reads what stateJson writes. Keys may leave out `key` (it is masked from `secret`); ids,
// secrets, usernames, tokens and group names must be unique, and a token may list only its own
// user's keys. On failure `err` says what is wrong.
std::optional<simState> parseState(const nlohmann::json& j, std::string& err);

// "sk-VtD…yH5z": the first six bytes, an ellipsis and the last four.
std::string maskKey(std::string_view secret);
// The models a key in `group` may use; "" means "default".
std::vector<std::string> modelsOfGroup(const simState& s, const std::string& group);
// Who the model list says a model belongs to, from the id's family.
std::string ownerOf(std::string_view modelId);

simUser* findUser(simState& s, std::string_view username);
simGroup* findGroup(simState& s, std::string_view name);
struct tokenRef {
  simUser* user = nullptr;
  appToken* token = nullptr;
};
tokenRef findAppToken(simState& s, std::string_view token);
struct keyRef {
  simUser* user = nullptr;
  simKey* key = nullptr;
};
keyRef findKey(simState& s, std::int64_t id);
keyRef findKeyBySecret(simState& s, std::string_view secret);
std::int64_t nextKeyId(const simState& s);

}  // namespace veltrania::relaysim
