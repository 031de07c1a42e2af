/*
 * Keeps the note of keys written to auth.json, and reads the key Codex itself would take from that
 * file. The note is JSON of id and SHA-256 pairs under "keys". rememberWrittenKey reads it, puts
 * the new pair first through withWrittenKey and writes the whole list back; readWrittenKeys reads
 * either that list or a lone pair. identifyHeldKey then matches the key from authKey against the
 * session first and the note second.
 */
#include "codexconfig/held.h"

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "core/datadir.h"
#include "core/sha256.h"

namespace veltrania {

using json = nlohmann::json;

fs::path writtenKeyFile() { return dataDir() / "codex-key.json"; }

namespace {

// An entry counts only as an object with an integer key_id and a string sha256; anything else
// gives nullopt, not an exception.
std::optional<writtenKey> noteOf(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto id = j.find("key_id");
  auto hash = j.find("sha256");
  if (id == j.end() || !id->is_number_integer() || hash == j.end() || !hash->is_string()) return std::nullopt;
  return writtenKey{id->get<std::int64_t>(), hash->get<std::string>()};
}

}  // namespace

// Written as {"keys":[...]} in the given order, which readWrittenKeys takes to be newest first.
std::string writtenKeysJson(const std::vector<writtenKey>& keys) {
  json list = json::array();
  for (const writtenKey& k : keys) list.push_back({{"key_id", k.id}, {"sha256", k.sha256}});
  return json{{"keys", list}}.dump();
}

std::vector<writtenKey> readWrittenKeys(const fs::path& file) {
  std::optional<std::string> text = readFile(file);
  if (!text) return {};
  // Parsed without exceptions: text that is not JSON becomes a discarded value, which the object
  // checks below turn into an empty list.
  json j = json::parse(*text, nullptr, false);
  // A single top-level note, the older layout, is tried first and gives a list of one.
  if (std::optional<writtenKey> one = noteOf(j)) return {*one};
  std::vector<writtenKey> out;
  if (!j.is_object() || !j.contains("keys") || !j["keys"].is_array()) return out;
  for (const json& e : j["keys"]) {
    if (std::optional<writtenKey> k = noteOf(e)) out.push_back(std::move(*k));
  }
  return out;
}

std::vector<writtenKey> withWrittenKey(std::vector<writtenKey> keys, const writtenKey& k, std::size_t keep) {
  // Entries are matched by hash alone, so one entry per key remains: with [A,B,C] and B again the
  // result is [B,A,C], then it is cut to `keep`.
  std::erase_if(keys, [&](const writtenKey& e) { return e.sha256 == k.sha256; });
  keys.insert(keys.begin(), k);
  if (keys.size() > keep) keys.resize(keep);
  return keys;
}

// The whole note is read and rewritten on each call; a missing or unreadable note reads as empty,
// so it is replaced by a list holding just this key.
void rememberWrittenKey(std::int64_t keyId, std::string_view apiKey) {
  std::vector<writtenKey> keys = withWrittenKey(readWrittenKeys(writtenKeyFile()), {keyId, sha256Hex(apiKey)});
  (void)replaceFile(writtenKeyFile(), writtenKeysJson(keys));
}

std::optional<std::string> authKey(std::string_view authJson) {
  // Codex reads the file strictly: a byte-order mark or a key given twice and it reads nothing.
  if (authJson.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  bool twice = false;
  std::set<std::string> seen;
  // Depth 1 is the top-level object; a member name met a second time there sets `twice`, and
  // parsing carries on.
  json::parser_callback_t onlyOnce = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) {
      twice = true;
    }
    return true;
  };
  json j = json::parse(authJson, onlyOnce, false);
  if (twice || !j.is_object()) return std::nullopt;
  // The file of a ChatGPT sign-in, or one whose other members Codex cannot read (it then reads
  // nothing of it): no key is sent.
  if (auto mode = j.find("auth_mode"); mode != j.end() && !mode->is_null() && *mode != "apikey") return std::nullopt;
  if (auto tokens = j.find("tokens"); tokens != j.end() && !tokens->is_null()) return std::nullopt;
  if (auto refresh = j.find("last_refresh"); refresh != j.end() && !refresh->is_null()) {
    // last_refresh, when not null, must be a string of at most 64 characters matching a date, a T,
    // a clock time with optional fraction, and Z or an offset; the length is checked before
    // regex_match runs.
    static const std::regex timestamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2}))");
    if (!refresh->is_string() || refresh->get_ref<const std::string&>().size() > 64 ||
        !std::regex_match(refresh->get_ref<const std::string&>(), timestamp)) {
      return std::nullopt;
    }
  }
  auto key = j.find("OPENAI_API_KEY");
  // An empty string counts as no key.
  if (key == j.end() || !key->is_string() || key->get_ref<const std::string&>().empty()) return std::nullopt;
  return key->get<std::string>();
}

std::int64_t identifyHeldKey(std::string_view key, const std::vector<writtenKey>& notes,
                             const std::optional<session>& s) {
  // An empty key names no key.
  if (key.empty()) return 0;
  // The session is asked first, by the key itself; a session whose TokenID is 0 does not count.
  if (s && s->TokenID != 0 && s->APIKey == key) return s->TokenID;
  std::string hash = sha256Hex(key);
  for (const writtenKey& k : notes) {
    // Notes are newest first, so the newest note of this hash wins; entries with id 0 are passed
    // over.
    if (k.id != 0 && k.sha256 == hash) return k.id;
  }
  return 0;
}

}  // namespace veltrania
