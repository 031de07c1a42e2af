// The one signed-in session: the relay's app token, the API key Codex uses and that key's id.
// It is stored in the data folder as session.bin, protected for the current Windows user with
// the data-protection API, and the last loaded or saved session is kept in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/datadir.h"
#include "core/error.h"
#include "core/files.h"

namespace veltrania {

struct session {
  std::string AppToken;
  std::string APIKey;
  std::int64_t TokenID = 0;
  bool operator==(const session&) const = default;
};

// session.bin holds the protected form of this compact JSON, keys in the order app_token,
// api_key, token_id. Reading takes any object; other keys are ignored, missing ones stay empty.
std::string sessionJson(const session& s);
std::optional<session> parseSessionJson(std::string_view text);

struct bytesResult {
  std::string bytes;
  error err;
};

// Protects bytes for the current user and back; the real one is DPAPI, tests use fakes.
class dataProtector {
 public:
  virtual ~dataProtector() = default;
  virtual bytesResult protect(std::string_view plain) = 0;
  virtual bytesResult unprotect(std::string_view sealed) = 0;
};

// DPAPI on Windows. Elsewhere there is nothing to protect with, and it refuses, so that no
// session is ever written in the clear.
dataProtector& systemProtector();

fs::path sessionFile();

// What a task saw of the store when it began, for a save that must not undo what happened
// since: a sign-out, a rejected token, a newer sign-in.
struct sessionMark {
  std::optional<session> s;  // the stored session then
  std::uint64_t clears = 0;  // how often the store had been cleared by then
};

// saveIf's answer when the session changed since the mark; nothing was written.
extern const error errSessionChanged;

class sessionStore {
 public:
  sessionStore(dataProtector& protector, std::function<fs::path()> file)
      : protector_(protector), file_(std::move(file)) {}

  // The cached session, else the one in the file (cached when it has a token and a key).
  std::optional<session> load();
  // load() together with the clear count, in one step.
  sessionMark mark();
  // Caches `s` and writes it; a session without a key is stored too (the sign-in saves the token
  // before the key is bound). A write failure is returned, but the session stays cached. The
  // file is replaced whole, so a crash mid-write leaves the old one.
  error save(const session& s);
  // save(), only while the store has not been cleared since `since` and still holds the app
  // token it held then (or still none): checked and written under the one lock, so that a task
  // finishing late cannot bring back a session that was signed out meanwhile.
  error saveIf(const session& s, const sessionMark& since);
  // Forgets the cached session and deletes the file.
  void clear();
  // clear(), only while the stored session has this app token; false when it did not.
  bool clearIf(std::string_view appToken);

 private:
  std::optional<session> loadLocked();
  error write(const session& s, const sessionMark* since);
  void clearLocked(const fs::path& file);

  dataProtector& protector_;
  std::function<fs::path()> file_;
  std::mutex sessionMu_;  // guards cached_, clears_ and the file
  std::optional<session> cached_;
  std::uint64_t clears_ = 0;
};

// The process's store: DPAPI and sessionFile().
sessionStore& sessions();
inline std::optional<session> loadSession() { return sessions().load(); }
inline error saveSession(const session& s) { return sessions().save(s); }
inline void clearSession() { sessions().clear(); }

}  // namespace veltrania
