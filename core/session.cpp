/*
 * JSON form of the session, and the sessionStore that caches it, seals it with the protector and
 * keeps it in a file. Every public store call takes sessionMu_. loadLocked answers from the cache
 * or else reads, unseals and parses the file. clears_ counts clears, so saveIf can refuse a save
 * after a sign-out even if the same token was stored again. Sealing runs outside the lock; the
 * check, the cache update and the file write run inside it.
 */
#include "core/session.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/env.h"

namespace veltrania {

std::string sessionJson(const session& s) {
  nlohmann::ordered_json j;
  j["app_token"] = s.AppToken;
  j["api_key"] = s.APIKey;
  j["token_id"] = s.TokenID;
  // Invalid UTF-8 in a field is replaced instead of making dump throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<session> parseSessionJson(std::string_view text) {
  // Parsing without exceptions: bad JSON becomes a discarded value and yields nullopt, as does any
  // non-object.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  session s;
  try {
    // A null value counts as missing. A value of the wrong type, such as a number for app_token,
    // throws from get and fails the whole parse.
    if (auto it = j.find("app_token"); it != j.end() && !it->is_null()) s.AppToken = it->get<std::string>();
    if (auto it = j.find("api_key"); it != j.end() && !it->is_null()) s.APIKey = it->get<std::string>();
    if (auto it = j.find("token_id"); it != j.end() && !it->is_null()) {
      // A fraction or a number past 64 bits is no id (and converting 1e300 is undefined).
      if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
        return std::nullopt;
      }
      s.TokenID = it->get<std::int64_t>();
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return s;
}

fs::path sessionFile() { return dataDir() / "session.bin"; }

const error errSessionChanged = error::make("登录状态已经改变");

std::optional<session> sessionStore::loadLocked() {
  if (cached_) return cached_;
  auto sealed = readFile(file_());
  if (!sealed) return std::nullopt;
  auto plain = protector_.unprotect(*sealed);
  // A missing, unreadable or unsealable file, or a session without token or key, all read as no
  // session and are not cached.
  if (plain.err) return std::nullopt;
  auto s = parseSessionJson(plain.bytes);
  if (!s || s->AppToken.empty() || s->APIKey.empty()) return std::nullopt;
  cached_ = s;
  return s;
}

std::optional<session> sessionStore::load() {
  std::lock_guard lock(sessionMu_);
  return loadLocked();
}

sessionMark sessionStore::mark() {
  std::lock_guard lock(sessionMu_);
  auto s = loadLocked();
  return {std::move(s), clears_};
}

error sessionStore::save(const session& s) { return write(s, nullptr); }

error sessionStore::saveIf(const session& s, const sessionMark& since) { return write(s, &since); }

error sessionStore::write(const session& s, const sessionMark* since) {
  auto sealed = protector_.protect(sessionJson(s));
  if (sealed.err) return sealed.err;
  fs::path file = file_();
  // The check, the cache and the file change together: a clear can come before or after all of
  // it, never between the check and the write.
  std::lock_guard lock(sessionMu_);
  if (since) {
    auto tokenOf = [](const std::optional<session>& x) { return x ? x->AppToken : std::string(); };
    // If the mark was taken with 3 clears and a sign-out has happened since, clears_ is 4. The
    // save is then refused even when the same token was stored again.
    if (clears_ != since->clears || tokenOf(loadLocked()) != tokenOf(since->s)) return errSessionChanged;
  }
  // The cache is set before the write, so a failed write still leaves s cached.
  cached_ = s;
  return replaceFile(file, sealed.bytes);
}

void sessionStore::clearLocked(const fs::path& file) {
  cached_.reset();
  ++clears_;
  // The counter rises and the file goes within the same locked step, so a pending saveIf sees the
  // clear.
  removeFile(file);
}

void sessionStore::clear() {
  fs::path file = file_();
  std::lock_guard lock(sessionMu_);
  clearLocked(file);
}

bool sessionStore::clearIf(std::string_view appToken) {
  fs::path file = file_();
  std::lock_guard lock(sessionMu_);
  auto stored = loadLocked();
  if (!stored || stored->AppToken != appToken) return false;
  clearLocked(file);
  return true;
}

sessionStore& sessions() {
  static sessionStore store(systemProtector(), sessionFile);
  return store;
}

}  // namespace veltrania
