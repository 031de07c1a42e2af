// Which of the user's keys Codex holds. The key list shows keys only masked, so the helper keeps a
// note of the keys it wrote to auth.json (each one's id and a SHA-256 of the key, never the key),
// newest first, and checks it against the file itself: a key written by someone else, or a switch
// whose write never happened, is not taken for one the note names, and a backup the user restores
// is still known by the key it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/session.h"

namespace veltrania {

struct writtenKey {
  std::int64_t id = 0;
  std::string sha256;  // of the key as written to auth.json
  bool operator==(const writtenKey&) const = default;
};

// The note in the data folder.
fs::path writtenKeyFile();
// Notes that auth.json now holds `apiKey`, the key with id `keyId`. A failure is ignored: the
// window then knows less, never something wrong.
void rememberWrittenKey(std::int64_t keyId, std::string_view apiKey);
// The keys noted, newest first; a note of an older version (one key) reads as a list of one.
std::vector<writtenKey> readWrittenKeys(const fs::path& file);
std::string writtenKeysJson(const std::vector<writtenKey>& keys);
// The list with `k` first and no other entry for the same key, at most `keep` long.
std::vector<writtenKey> withWrittenKey(std::vector<writtenKey> keys, const writtenKey& k, std::size_t keep = 16);

// The API key Codex takes from auth.json (its "OPENAI_API_KEY"); none when there is no such string
// or it is empty, or when the file is a ChatGPT sign-in's or has members Codex cannot read.
std::optional<std::string> authKey(std::string_view authJson);

// Which of the user's keys `key` was written as: the session's, when it holds that key, else the
// newest note of it; 0 when neither knows it.
std::int64_t identifyHeldKey(std::string_view key, const std::vector<writtenKey>& notes,
                             const std::optional<session>& s);

}  // namespace veltrania
