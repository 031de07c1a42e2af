/*
 * Builds, checks, writes out and searches the simulated relay's state. parseState turns JSON into
 * a simState through one parser per object, each naming its position in error text (as in
 * "users[0].keys[2]"), and checkState then rejects duplicates and tokens that list another user's
 * keys; stateJson writes the same shape back, and seededState supplies the starting data. The find
 * functions are linear searches that return the first match as pointers into the state's vectors,
 * so those pointers last only until that vector grows or shrinks.
 */
#include "tools/relaysim/sim_state.h"

#include <algorithm>
#include <set>

namespace veltrania::relaysim {

namespace {

using json = nlohmann::json;

// The masked `key` is always derived from the secret here; status keeps its default of 1, enabled,
// and unlimited stays false unless the caller sets it afterwards.
simKey seedKey(std::int64_t id, std::string name, std::string secret, std::string group, double remain, double used) {
  simKey k;
  k.id = id;
  k.name = std::move(name);
  k.secret = std::move(secret);
  k.key = maskKey(k.secret);
  k.group = std::move(group);
  k.remain = remain;
  k.used = used;
  return k;
}

// A nullopt ratio stands for an absent field and json(nullptr) for an explicit null; stateJson
// keeps the two apart.
simGroup seedGroup(std::string name, std::string desc, std::string color, std::optional<json> ratio) {
  return {std::move(name), std::move(desc), std::move(color), std::move(ratio)};
}

// Reads an optional field, keeping `out` when the field is absent or null; a value of the wrong
// type throws, and the caller turns that into the error text.
template <class T>
void readField(const json& j, const char* name, T& out) {
  auto it = j.find(name);
  // get<T> throws nlohmann's type_error on a mismatch, for example "remain": "5" read into a
  // double; parseState turns it into the error text.
  if (it != j.end() && !it->is_null()) out = it->get<T>();
}

std::string requireString(const json& j, const char* name, const std::string& where) {
  auto it = j.find(name);
  // An empty string is refused just as a missing or non-string field is.
  if (it == j.end() || !it->is_string() || it->get<std::string>().empty())
    throw std::runtime_error(where + ": " + name + " must be a non-empty string");
  return it->get<std::string>();
}

simKey parseKey(const json& j, const std::string& where) {
  if (!j.is_object()) throw std::runtime_error(where + " must be an object");
  simKey k;
  auto id = j.find("id");
  // An id written as 1001.0 is refused, since is_number_integer is false for floating-point
  // numbers.
  if (id == j.end() || !id->is_number_integer()) throw std::runtime_error(where + ": id must be an integer");
  k.id = id->get<std::int64_t>();
  k.secret = requireString(j, "secret", where);
  // The mask from the secret comes first, so an explicit "key" field read two lines below replaces
  // it.
  k.key = maskKey(k.secret);
  readField(j, "name", k.name);
  readField(j, "key", k.key);
  readField(j, "group", k.group);
  readField(j, "status", k.status);
  readField(j, "unlimited", k.unlimited);
  readField(j, "remain", k.remain);
  readField(j, "used", k.used);
  return k;
}

appToken parseToken(const json& j, const std::string& where) {
  if (!j.is_object()) throw std::runtime_error(where + " must be an object");
  appToken t;
  t.token = requireString(j, "token", where);
  readField(j, "keys", t.keys);
  // A token without "bound" keeps 0.
  readField(j, "bound", t.bound);
  return t;
}

simUser parseUser(const json& j, const std::string& where) {
  if (!j.is_object()) throw std::runtime_error(where + " must be an object");
  simUser u;
  u.username = requireString(j, "username", where);
  readField(j, "display", u.display);
  readField(j, "balance", u.balance);
  readField(j, "used", u.used);
  // Each entry's index goes into the `where` of its parser, so an error names the exact key or
  // token.
  if (auto it = j.find("keys"); it != j.end() && !it->is_null()) {
    for (std::size_t i = 0; i < it->size(); ++i)
      u.keys.push_back(parseKey(it->at(i), where + ".keys[" + std::to_string(i) + "]"));
  }
  if (auto it = j.find("app_tokens"); it != j.end() && !it->is_null()) {
    for (std::size_t i = 0; i < it->size(); ++i)
      u.appTokens.push_back(parseToken(it->at(i), where + ".app_tokens[" + std::to_string(i) + "]"));
  }
  return u;
}

simGroup parseGroup(const json& j, const std::string& where) {
  if (!j.is_object()) throw std::runtime_error(where + " must be an object");
  simGroup g;
  g.name = requireString(j, "name", where);
  readField(j, "desc", g.desc);
  readField(j, "color", g.color);
  // A present null is kept as JSON null, distinct from an absent field, which leaves the optional
  // empty; any number is kept as given.
  if (auto it = j.find("ratio"); it != j.end()) {
    if (!it->is_null() && !it->is_number()) throw std::runtime_error(where + ": ratio must be a number or null");
    g.ratio = *it;
  }
  return g;
}

// Uniqueness and ownership: what lookups by id, secret, token and name rely on.
void checkState(const simState& s) {
  // Usernames, key ids, secrets and app tokens must be unique across all users, not only within
  // one; group names must be unique among groups.
  std::set<std::string> names, secrets, tokens, groups;
  std::set<std::int64_t> ids;
  for (const auto& u : s.users) {
    if (!names.insert(u.username).second) throw std::runtime_error("duplicate username " + u.username);
    for (const auto& k : u.keys) {
      if (!ids.insert(k.id).second) throw std::runtime_error("duplicate key id " + std::to_string(k.id));
      if (!secrets.insert(k.secret).second) throw std::runtime_error("duplicate key secret " + k.secret);
    }
    for (const auto& t : u.appTokens) {
      if (!tokens.insert(t.token).second) throw std::runtime_error("duplicate app token " + t.token);
      for (auto id : t.keys) {
        // Each id a token lists must be among its own user's keys: a token of alice listing 1001
        // fails even though demo owns 1001.
        bool own = std::any_of(u.keys.begin(), u.keys.end(), [&](const simKey& k) { return k.id == id; });
        if (!own)
          throw std::runtime_error("app token " + t.token + " lists key " + std::to_string(id) + ", which " +
                                   u.username + " does not own");
      }
    }
  }
  for (const auto& g : s.groups)
    if (!groups.insert(g.name).second) throw std::runtime_error("duplicate group " + g.name);
}

}  // namespace

simState seededState() {
  simState s;

  // Key 1002 is made unlimited and key 1006 gets status 2, which counts as disabled.
  simUser demo{"demo", "演示用户", 25.5, 4.5, {}, {}};
  demo.keys.push_back(seedKey(1001, "Codex 主力", "sk-VtDemo1001aQ7mZ2xK9pL4rN8sB3wE6yH5z", "", 18.75, 3.25));
  demo.keys.push_back(seedKey(1002, "VIP 高速", "sk-VtDemo1002cF4jT8uV1nR6kM3qD9gW2zX7a", "vip", 0, 1.25));
  demo.keys.back().unlimited = true;
  demo.keys.push_back(seedKey(1003, "自动分组", "sk-VtDemo1003hY5bN2pQ8tJ4mC7vL1xS6dR9b", "auto", 5, 0));
  demo.keys.push_back(seedKey(1004, "图像专用", "sk-VtDemo1004kP3wR7yB2nF6tH9mQ4cV8jL1c", "media", 2.5, 0));
  demo.keys.push_back(seedKey(1005, "维护中分组", "sk-VtDemo1005mZ8xC3vB6nJ1kL4qW7eR2tY5d", "offline", 1, 0));
  demo.keys.push_back(seedKey(1006, "已停用", "sk-VtDemo1006qA9sD2fG5hJ8kL3zX6cV1bN4e", "cheap", 0, 0));
  demo.keys.back().status = 2;
  // Signed in already, so that curl and the console pages work before any sign-in.
  demo.appTokens.push_back({"demo-app-token", {1001, 1002, 1003}, 1001});

  // A second account without a display name, for ownership checks.
  simUser alice{"alice", "", 0, 12.3, {}, {}};
  alice.keys.push_back(seedKey(2001, "alice 的令牌", "sk-VtAlice2001wE4rT7yU1iO5pA8sD3fG6hJ2", "cheap", 3, 12.3));
  alice.appTokens.push_back({"alice-app-token", {2001}, 2001});

  s.users = {std::move(demo), std::move(alice)};

  // Unsorted on purpose, with every shape of ratio: a number, absent ("auto") and null ("Beta",
  // whose description is its own name).
  s.groups = {
      seedGroup("vip", "VIP 高速通道", "#d97706", json(1.5)),
      seedGroup("default", "默认分组", "#2563eb", json(1)),
      seedGroup("cheap", "经济线路", "#16a34a", json(0.5)),
      seedGroup("auto", "自动选择最快的分组", "#7c3aed", std::nullopt),
      seedGroup("Beta", "Beta", "#db2777", json(nullptr)),
      seedGroup("media", "图像与语音", "#0891b2", json(2)),
      seedGroup("offline", "维护中", "#6b7280", json(1)),
  };

  // "auto" has no entry, so modelsOfGroup answers it with every listed model; "offline" has an
  // empty list, so it offers nothing; "default" is also what a key with an empty group uses.
  s.models = {
      {"default",
       {"gpt-5", "gpt-5-codex", "gpt-5.1-codex", "gpt-5.1-codex-mini", "gpt-4o", "o3", "text-embedding-3-small"}},
      {"vip", {"gpt-5.2", "gpt-5.1-codex-max", "gpt-5.1-codex", "gpt-5-codex", "gpt-5", "gpt-4o", "o3"}},
      {"cheap", {"gpt-4o", "gpt-4o-mini", "gpt-5-mini", "o3"}},
      {"Beta", {"deepseek-v3.2", "claude-sonnet-4-5", "gemini-2.5-pro"}},
      {"media",
       {"gpt-image-1", "dall-e-3", "whisper-1", "tts-1-hd", "gpt-4o-mini-tts", "gpt-4o-transcribe", "gpt-realtime",
        "sora-2"}},
      {"offline", {}},
  };
  return s;
}

nlohmann::ordered_json stateJson(const simState& s) {
  using ojson = nlohmann::ordered_json;
  ojson users = ojson::array();
  for (const auto& u : s.users) {
    ojson keys = ojson::array();
    for (const auto& k : u.keys) {
      // Secrets are written out in full, so reading this JSON back with parseState gives the same
      // keys.
      keys.push_back({{"id", k.id},
                      {"name", k.name},
                      {"key", k.key},
                      {"secret", k.secret},
                      {"group", k.group},
                      {"status", k.status},
                      {"unlimited", k.unlimited},
                      {"remain", k.remain},
                      {"used", k.used}});
    }
    ojson tokens = ojson::array();
    for (const auto& t : u.appTokens) tokens.push_back({{"token", t.token}, {"keys", t.keys}, {"bound", t.bound}});
    users.push_back({{"username", u.username},
                     {"display", u.display},
                     {"balance", u.balance},
                     {"used", u.used},
                     {"keys", std::move(keys)},
                     {"app_tokens", std::move(tokens)}});
  }
  ojson groups = ojson::array();
  for (const auto& g : s.groups) {
    ojson one = {{"name", g.name}, {"desc", g.desc}, {"color", g.color}};
    // The ratio passes through dump and parse to become ordered_json; a null stays null, a number
    // stays that number, and an absent ratio writes no field at all.
    if (g.ratio) one["ratio"] = ojson::parse(g.ratio->dump());
    groups.push_back(std::move(one));
  }
  ojson models = ojson::object();
  // std::map iterates group names in sorted order, so "models" comes out sorted whatever order it
  // was given in.
  for (const auto& [group, ids] : s.models) models[group] = ids;
  return {{"users", std::move(users)}, {"groups", std::move(groups)}, {"models", std::move(models)}};
}

// Every exception thrown by the parsers, readField or checkState ends here as `err` and an empty
// result. Missing or null "users" and "groups" give empty lists.
std::optional<simState> parseState(const json& j, std::string& err) {
  try {
    if (!j.is_object()) throw std::runtime_error("the state must be a JSON object");
    simState s;
    if (auto it = j.find("users"); it != j.end() && !it->is_null()) {
      for (std::size_t i = 0; i < it->size(); ++i)
        s.users.push_back(parseUser(it->at(i), "users[" + std::to_string(i) + "]"));
    }
    if (auto it = j.find("groups"); it != j.end() && !it->is_null()) {
      for (std::size_t i = 0; i < it->size(); ++i)
        s.groups.push_back(parseGroup(it->at(i), "groups[" + std::to_string(i) + "]"));
    }
    readField(j, "models", s.models);
    checkState(s);
    return s;
  } catch (const std::exception& e) {
    err = e.what();
    return std::nullopt;
  }
}

std::string maskKey(std::string_view secret) {
  // Secrets of ten bytes or fewer show only their first three and an ellipsis: "abcdefghij" gives
  // "abc…", and an empty secret gives "…".
  if (secret.size() <= 10) return std::string(secret.substr(0, std::min<std::size_t>(3, secret.size()))) + "…";
  // Longer ones keep six bytes in front and four at the back: "sk-0123456789" gives "sk-012…6789".
  return std::string(secret.substr(0, 6)) + "…" + std::string(secret.substr(secret.size() - 4));
}

std::vector<std::string> modelsOfGroup(const simState& s, const std::string& group) {
  const std::string& name = group.empty() ? std::string("default") : group;
  // A group with its own list gets that list, "auto" included when it has one.
  if (auto it = s.models.find(name); it != s.models.end()) return it->second;
  if (name != "auto") return {};
  // The union follows the map's sorted group order and keeps each model once, at its first
  // appearance.
  std::vector<std::string> all;
  for (const auto& [g, ids] : s.models)
    for (const auto& id : ids)
      if (std::find(all.begin(), all.end(), id) == all.end()) all.push_back(id);
  return all;
}

std::string ownerOf(std::string_view modelId) {
  static const std::pair<std::string_view, std::string_view> families[] = {
      {"gpt-", "openai"},  {"o1", "openai"},        {"o3", "openai"},      {"o4", "openai"},
      {"text-", "openai"}, {"dall-", "openai"},     {"whisper", "openai"}, {"tts-", "openai"},
      {"sora", "openai"},  {"claude", "anthropic"}, {"gemini", "google"},  {"deepseek", "deepseek"},
  };
  // The first prefix that matches wins: "gpt-4o" gives openai, "o3-mini" gives openai, and
  // anything matching no prefix gives "veltrania".
  for (const auto& [prefix, owner] : families)
    if (modelId.starts_with(prefix)) return std::string(owner);
  return "veltrania";
}

simUser* findUser(simState& s, std::string_view username) {
  for (auto& u : s.users)
    if (u.username == username) return &u;
  return nullptr;
}

simGroup* findGroup(simState& s, std::string_view name) {
  for (auto& g : s.groups)
    if (g.name == name) return &g;
  return nullptr;
}

tokenRef findAppToken(simState& s, std::string_view token) {
  for (auto& u : s.users)
    for (auto& t : u.appTokens)
      if (t.token == token) return {&u, &t};
  return {};
}

keyRef findKey(simState& s, std::int64_t id) {
  for (auto& u : s.users)
    for (auto& k : u.keys)
      if (k.id == id) return {&u, &k};
  return {};
}

keyRef findKeyBySecret(simState& s, std::string_view secret) {
  for (auto& u : s.users)
    for (auto& k : u.keys)
      if (k.secret == secret) return {&u, &k};
  return {};
}

// One more than the largest key id of any user, and at least 1: the seeded state, whose highest id
// is 2001, gives 2002, and a state without keys gives 1.
std::int64_t nextKeyId(const simState& s) {
  std::int64_t next = 1;
  for (const auto& u : s.users)
    for (const auto& k : u.keys) next = std::max(next, k.id + 1);
  return next;
}

}  // namespace veltrania::relaysim
