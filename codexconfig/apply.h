// Applying a key to Codex: ask the relay which models the key's group offers, pick the default
// model, rewrite Codex's files with it and the key, and close and reopen Codex.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codexconfig/config.h"
#include "core/error.h"
#include "core/session.h"
#include "core/state.h"
#include "installer/restart.h"
#include "relay/http.h"
#include "relay/relay.h"

namespace veltrania {

struct modelsResult {
  std::vector<std::string> ids;  // in the relay's order
  error err;
};

// The models the key may use, from the relay's model list.
modelsResult groupModels(httpClient& http, std::string_view origin, std::string_view apiKey);

// The default model by a fixed ranking: the newest "gpt-" version wins, then one with "codex",
// then fewer hyphens; image, audio, mini and similar models never. Empty when none qualifies.
std::string pickModel(const std::vector<std::string>& ids);

struct applyResult {
  std::string model;
  bool wasRunning = false;
  error err;
  std::vector<std::string> changed;    // what else the rewrite changed, as sentences
  std::vector<std::string> remaining;  // what still keeps Codex from the relay, as sentences
};

class codexApply {
 public:
  struct seams {
    relayClient* relay;
    httpClient* http;
    sessionStore* sessions;
    std::string origin;
    std::function<error(std::string_view key, std::string_view model, std::string_view effort, const configWrite& how)>
        write;
    std::function<restartResult()> restart;
    // Notes which key auth.json now holds (its id and the key); may be left empty.
    std::function<void(std::int64_t keyId, std::string_view apiKey)> remember = nullptr;
    // What Codex reads once the files are written; may be left empty.
    std::function<codexReading()> read = nullptr;
  };
  explicit codexApply(seams s) : s_(std::move(s)) {}

  // `moveProfile`: the legacy profile the user agreed to moving out of config.toml (empty: none).
  applyResult apply(const std::string& moveProfile = {});
  // Makes another of the user's keys the session's key, then applies it. Should the apply fail
  // before Codex holds the new key, the session goes back to the key it held, so that the session
  // and Codex never disagree because of a switch.
  applyResult switchKey(std::int64_t keyId, const std::string& moveProfile = {});

 private:
  seams s_;
};

// The process's own: the relay client, the shared HTTP client, the session store, the build's
// relay origin, Codex's home folder and the real restart.
codexApply& codexApplier();
inline applyResult applyCodex(const std::string& moveProfile = {}) { return codexApplier().apply(moveProfile); }
inline applyResult switchKey(std::int64_t keyId, const std::string& moveProfile = {}) {
  return codexApplier().switchKey(keyId, moveProfile);
}

}  // namespace veltrania
