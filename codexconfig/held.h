// Which of the user's keys Codex holds. The key list shows keys only masked, so the helper keeps a
// note of the last key it wrote to auth.json (its id and a SHA-256 of the key, never the key) and
// checks that note against the file itself: a key written by someone else, or a switch whose
// write never happened, is not taken for the one the note names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.h"
#include "core/session.h"

namespace veltrania {

struct writtenKey {
  std::int64_t id = 0;
  std::string sha256;  // of the key as written to auth.json
};

// The note in the data folder.
fs::path writtenKeyFile();
// Notes that auth.json now holds `apiKey`, the key with id `keyId`. A failure is ignored: the
// window then knows less, never something wrong.
void rememberWrittenKey(std::int64_t keyId, std::string_view apiKey);
std::optional<writtenKey> readWrittenKey(const fs::path& file);
std::string writtenKeyJson(const writtenKey& k);

// The API key auth.json holds (its "OPENAI_API_KEY"); none when there is no file, no such string
// or it is empty.
std::optional<std::string> authKey(std::string_view authJson);

struct heldKey {
  bool any = false;       // auth.json holds a key
  std::int64_t id = 0;    // which of the user's keys it is; 0 when that is not known
};
// The key in auth.json, named by the note or by the session (a key the session holds is known by
// its id too).
heldKey identifyHeldKey(const std::optional<std::string>& key, const std::optional<writtenKey>& note,
                        const std::optional<session>& s);
// The same for Codex's home folder, the note in the data folder and the stored session.
heldKey codexHeldKey(const std::optional<session>& s);

}  // namespace veltrania
