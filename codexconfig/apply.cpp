#include "codexconfig/apply.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "codexconfig/codex_reads.h"
#include "codexconfig/config.h"
#include "codexconfig/held.h"
#include "core/origin.h"
#include "core/text.h"
#include "relay/fields.h"

namespace veltrania {

using json = nlohmann::json;

modelsResult groupModels(httpClient& http, std::string_view origin, std::string_view apiKey) {
  httpRequest req;
  req.url = std::string(origin) + "/v1/models";
  req.headers = {{"Authorization", "Bearer " + std::string(apiKey)}};
  httpResult r = http.send(req);
  if (r.err) return {{}, error::wrap("连接中转站失败：%w", r.err)};
  // The relay refuses a key it has disabled or does not know: that is the key's fault, not its
  // group's.
  if (r.response.status == 401) return {{}, error::make("这个令牌已被停用或无效，请换一个令牌")};

  // Other refusals are not told apart: one without a list is simply no models.
  const error unreadable = error::make("读取模型列表失败");
  json body;
  if (readReplyJson(r.response.body, true, nullptr, body) != replyRead::ok || r.response.truncated ||
      !body.is_object()) {
    return {{}, unreadable};
  }
  modelsResult out;
  auto data = body.find("data");
  if (data == body.end() || data->is_null()) return out;
  if (!data->is_array()) return {{}, unreadable};
  for (const auto& m : *data) {
    if (!m.is_object()) return {{}, unreadable};
    auto id = m.find("id");
    if (id != m.end() && !id->is_null() && !id->is_string()) return {{}, unreadable};
    out.ids.push_back(id != m.end() && id->is_string() ? id->get<std::string>() : "");
  }
  return out;
}

namespace {

// The first version number in `s`: one or more ASCII digits, optionally a point and more digits
// (the pattern \d+(\.\d+)?), read as a decimal number. Scanned by hand: a relay may list any
// id, and neither a number too long for a double nor an id of megabytes may throw or exhaust the
// stack. Too large reads as infinity (a newer version than any), too small as 0.
std::optional<double> versionIn(std::string_view s) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t start = 0;
  while (start < s.size() && !digit(s[start])) ++start;
  if (start == s.size()) return std::nullopt;
  std::size_t end = start;
  while (end < s.size() && digit(s[end])) ++end;
  if (end + 1 < s.size() && s[end] == '.' && digit(s[end + 1])) {
    ++end;
    while (end < s.size() && digit(s[end])) ++end;
  }
  std::string_view number = s.substr(start, end - start);
  double v = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec == std::errc::result_out_of_range) {
    bool whole = number.substr(0, number.find('.')).find_first_not_of('0') != std::string_view::npos;
    return whole ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return ec == std::errc() ? v : 0.0;
}

}  // namespace

std::string pickModel(const std::vector<std::string>& ids) {
  static const char* const excluded[] = {"image",      "audio", "realtime", "tts",  "transcribe", "search", "embedding",
                                         "moderation", "mini",  "nano",     "dall", "whisper",    "sora",   "veo"};
  double best = -1;
  std::string chosen;
  for (const auto& id : ids) {
    // An element without an id is nothing Codex could be pointed at.
    if (id.empty()) continue;
    std::string lower = asciiLower(id);
    bool skip = false;
    for (const char* word : excluded) skip = skip || lower.find(word) != std::string::npos;
    if (skip) continue;
    double score = 0;
    if (lower.starts_with("gpt-")) {
      std::optional<double> v = versionIn(std::string_view(lower).substr(4));
      score = v ? 1000 + 10 * *v : 1000;
      if (lower.find("codex") != std::string::npos) score += 1;
      score -= 0.01 * static_cast<double>(std::count(lower.begin(), lower.end(), '-'));
    }
    if (score > best) {
      best = score;
      chosen = id;
    }
  }
  return chosen;
}

applyResult codexApply::apply(const std::string& moveProfile) {
  auto session = s_.sessions->load();
  if (!session) return {"", false, errSessionExpired};
  modelsResult models = groupModels(*s_.http, s_.origin, session->APIKey);
  if (models.err) return {"", false, models.err};
  std::string model = pickModel(models.ids);
  if (model.empty()) return {"", false, error::make("这个令牌的分组暂时没有可用模型，请在下方换一个分组")};
  applyResult out{model};
  if (error e = s_.write(session->APIKey, model, "high", {moveProfile, &out.changed})) return {"", false, e};
  if (s_.remember) s_.remember(session->TokenID, session->APIKey);
  // What the files now say to Codex: settings outside them may still keep it from the relay.
  if (s_.read) {
    codexReading now = s_.read();
    if (!usesRelay(now)) {
      for (const codexStop& stop : now.stops) out.remaining.push_back(stop.text);
      if (out.remaining.empty()) out.remaining.push_back("Codex 读到的配置没有指向中转站");
    }
  }
  restartResult restarted = s_.restart();
  if (restarted.err) {
    out.err = error::wrap("配置已写入，但%w，请手动打开 Codex", restarted.err);
    return out;
  }
  out.wasRunning = restarted.wasRunning;
  return out;
}

applyResult codexApply::switchKey(std::int64_t keyId, const std::string& moveProfile) {
  std::optional<session> before = s_.sessions->load();
  if (error e = s_.relay->bindKey(keyId)) return {"", false, e};
  sessionMark bound = s_.sessions->mark();
  applyResult r = apply(moveProfile);
  // No model: Codex's files were not (wholly) written, so Codex still holds the old key. Unless
  // the session changed meanwhile (signed out, signed in anew), it goes back to that key.
  if (r.err && r.model.empty() && before && bound.s) (void)s_.sessions->saveIf(*before, bound);
  return r;
}

codexApply& codexApplier() {
  static codexApply applier({&relay(), &sharedHttp(), &sessions(), relayOrigin(), writeCodexConfig, restartCodex,
                             rememberWrittenKey, codexReadingNow});
  return applier;
}

}  // namespace veltrania
