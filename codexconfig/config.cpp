#include "codexconfig/config.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "codexconfig/quote.h"
#include "core/origin.h"
#include "core/state.h"
#include "core/text.h"

namespace veltrania {

namespace {

constexpr std::string_view providerHeader = "[model_providers.veltrania]";
constexpr std::string_view featuresHeader = "[features]";
constexpr std::string_view discoveryKey = "api_key_model_discovery";
constexpr std::string_view managedKeys[] = {"model_provider", "model", "model_reasoning_effort",
                                            "disable_response_storage", "model_catalog_json"};

std::vector<std::string> splitLines(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    flat += text[i];
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = flat.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(flat.substr(start, nl - start));
  }
  lines.push_back(flat.substr(start));
  return lines;
}

}  // namespace

std::string codexConfigText(std::string_view oldText, std::string_view model, std::string_view effort,
                            std::string_view origin) {
  // A byte-order mark would end up in the middle of the new file, where it breaks Codex's reading.
  if (oldText.starts_with("\xEF\xBB\xBF")) oldText.remove_prefix(3);

  std::vector<std::string> kept;
  std::optional<std::size_t> featuresAt;
  std::optional<std::string> header;
  for (std::string& line : splitLines(oldText)) {
    std::string_view t = trimSpace(line);
    auto eq = t.find('=');
    bool hasKey = eq != std::string_view::npos;
    std::string_view key = hasKey ? trimSpace(t.substr(0, eq)) : std::string_view();

    if (!t.empty() && t.front() == '[') header = std::string(t);
    if (header == providerHeader) continue;
    if (!header && hasKey && std::find(std::begin(managedKeys), std::end(managedKeys), key) != std::end(managedKeys)) {
      continue;
    }
    if (header == featuresHeader && hasKey && key == discoveryKey) continue;
    bool opensFeatures = t == featuresHeader;
    kept.push_back(std::move(line));
    if (opensFeatures) featuresAt = kept.size();
  }
  const std::string discoveryLine = std::string(discoveryKey) + " = true";
  if (featuresAt) kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(*featuresAt), discoveryLine);

  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined += kept[i];
  }
  std::string_view rest = trimSpace(joined);

  std::string out;
  out += "model_provider = " + quote("veltrania", quoteFormat::toml) + "\n";
  out += "model = " + quote(model, quoteFormat::toml) + "\n";
  out += "model_reasoning_effort = " + quote(effort, quoteFormat::toml) + "\n";
  out += "disable_response_storage = true\n";
  if (!rest.empty()) {
    out += "\n";
    out += rest;
    out += "\n";
  }
  if (!featuresAt) out += "\n" + std::string(featuresHeader) + "\n" + discoveryLine + "\n";
  out += "\n";
  out += std::string(providerHeader) + "\n";
  out += "name = \"Veltrania\"\n";
  out += "base_url = " + quote(std::string(origin) + "/v1", quoteFormat::toml) + "\n";
  out += "model_catalog_url = " + quote(std::string(origin) + "/v1/models", quoteFormat::toml) + "\n";
  out += "wire_api = \"responses\"\n";
  out += "requires_openai_auth = true\n";
  return out;
}

std::string codexAuthText(std::string_view apiKey) {
  return "{\n  \"OPENAI_API_KEY\": " + quote(apiKey, quoteFormat::json) + "\n}\n";
}

void pruneBackups(const fs::path& file) {
  std::string prefix = pathText(file.filename()) + ".bak-";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    std::string name = pathText(it->path().filename());
    if (name.starts_with(prefix)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i + 3 < names.size(); ++i) removeFile(file.parent_path() / pathOf(names[i]));
}

error writeCodexConfigIn(const fs::path& home, std::string_view apiKey, std::string_view model,
                         std::string_view effort, std::string_view stamp, std::string_view origin) {
  if (error e = createPrivateDirs(home)) return e;
  fs::path config = home / "config.toml";
  fs::path auth = home / "auth.json";
  std::string suffix = ".bak-" + std::string(stamp);

  std::string oldConfig = readFile(config).value_or("");
  if (!oldConfig.empty()) writePrivateFile(home / pathOf("config.toml" + suffix), oldConfig);
  if (auto oldAuth = readFile(auth); oldAuth && !oldAuth->empty()) {
    writePrivateFile(home / pathOf("auth.json" + suffix), *oldAuth);
  }
  pruneBackups(config);
  pruneBackups(auth);

  if (error e = replaceFile(config, codexConfigText(oldConfig, model, effort, origin))) return e;
  return replaceFile(auth, codexAuthText(apiKey));
}

error writeCodexConfig(std::string_view apiKey, std::string_view model, std::string_view effort) {
  return writeCodexConfigIn(codexHome(), apiKey, model, effort, backupStamp(), relayOrigin());
}

std::string backupStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

}  // namespace veltrania
