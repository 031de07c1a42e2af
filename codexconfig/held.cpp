#include "codexconfig/held.h"

#include <nlohmann/json.hpp>
#include <set>

#include "codexconfig/probe.h"
#include "core/datadir.h"
#include "core/sha256.h"

namespace veltrania {

using json = nlohmann::json;

fs::path writtenKeyFile() { return dataDir() / "codex-key.json"; }

std::string writtenKeyJson(const writtenKey& k) { return json{{"key_id", k.id}, {"sha256", k.sha256}}.dump(); }

void rememberWrittenKey(std::int64_t keyId, std::string_view apiKey) {
  (void)writePrivateFile(writtenKeyFile(), writtenKeyJson({keyId, sha256Hex(apiKey)}));
}

std::optional<writtenKey> readWrittenKey(const fs::path& file) {
  std::optional<std::string> text = readFile(file);
  if (!text) return std::nullopt;
  json j = json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto id = j.find("key_id");
  auto hash = j.find("sha256");
  if (id == j.end() || !id->is_number_integer() || hash == j.end() || !hash->is_string()) return std::nullopt;
  return writtenKey{id->get<std::int64_t>(), hash->get<std::string>()};
}

std::optional<std::string> authKey(std::string_view authJson) {
  // Codex reads the file strictly: a byte-order mark or a key given twice and it reads nothing.
  if (authJson.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  bool twice = false;
  std::set<std::string> seen;
  json::parser_callback_t onlyOnce = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) {
      twice = true;
    }
    return true;
  };
  json j = json::parse(authJson, onlyOnce, false);
  if (twice || !j.is_object()) return std::nullopt;
  auto key = j.find("OPENAI_API_KEY");
  if (key == j.end() || !key->is_string() || key->get_ref<const std::string&>().empty()) return std::nullopt;
  return key->get<std::string>();
}

heldKey identifyHeldKey(const std::optional<std::string>& key, const std::optional<writtenKey>& note,
                        const std::optional<session>& s) {
  if (!key) return {};
  if (s && s->TokenID != 0 && s->APIKey == *key) return {true, s->TokenID};
  if (note && note->id != 0 && note->sha256 == sha256Hex(*key)) return {true, note->id};
  return {true, 0};
}

heldKey codexHeldKey(const std::optional<session>& s) {
  std::optional<std::string> text = readFile(codexHome() / "auth.json");
  std::optional<std::string> key = text ? authKey(*text) : std::nullopt;
  if (!key) return {};
  return identifyHeldKey(key, readWrittenKey(writtenKeyFile()), s);
}

}  // namespace veltrania
