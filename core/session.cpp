#include "core/session.h"

#include <nlohmann/json.hpp>

#include "core/env.h"

namespace veltrania {

std::string sessionJson(const session& s) {
  nlohmann::ordered_json j;
  j["app_token"] = s.AppToken;
  j["api_key"] = s.APIKey;
  j["token_id"] = s.TokenID;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<session> parseSessionJson(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  session s;
  try {
    if (auto it = j.find("app_token"); it != j.end() && !it->is_null()) s.AppToken = it->get<std::string>();
    if (auto it = j.find("api_key"); it != j.end() && !it->is_null()) s.APIKey = it->get<std::string>();
    if (auto it = j.find("token_id"); it != j.end() && !it->is_null()) s.TokenID = it->get<std::int64_t>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return s;
}

fs::path sessionFile() { return dataDir() / "session.bin"; }

std::optional<session> sessionStore::load() {
  std::lock_guard lock(sessionMu_);
  if (cached_) return cached_;
  auto sealed = readFile(file_());
  if (!sealed) return std::nullopt;
  auto plain = protector_.unprotect(*sealed);
  if (plain.err) return std::nullopt;
  auto s = parseSessionJson(plain.bytes);
  if (!s || s->AppToken.empty() || s->APIKey.empty()) return std::nullopt;
  cached_ = s;
  return s;
}

error sessionStore::save(const session& s) {
  auto sealed = protector_.protect(sessionJson(s));
  if (sealed.err) return sealed.err;
  {
    std::lock_guard lock(sessionMu_);
    cached_ = s;
  }
  return writePrivateFile(file_(), sealed.bytes);
}

void sessionStore::clear() {
  {
    std::lock_guard lock(sessionMu_);
    cached_.reset();
  }
  removeFile(file_());
}

sessionStore& sessions() {
  static sessionStore store(systemProtector(), sessionFile);
  return store;
}

}  // namespace veltrania
