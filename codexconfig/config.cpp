#include "codexconfig/config.h"

#include <algorithm>
#include <ctime>
#include <toml++/toml.h>
#include <vector>

#include "codexconfig/config_statements.h"
#include "codexconfig/probe.h"
#include "codexconfig/quote.h"
#include "core/origin.h"
#include "core/text.h"

namespace veltrania {

namespace {

const std::vector<std::string> providerPath = {"model_providers", "veltrania"};
const std::vector<std::string> featuresPath = {"features"};
const std::vector<std::string> discoveryPath = {"features", "api_key_model_discovery"};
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

bool startsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

std::string codexConfigText(std::string_view oldText, std::string_view model, std::string_view effort,
                            std::string_view origin) {
  // A byte-order mark would end up in the middle of the new file, where it breaks Codex's reading.
  if (oldText.starts_with("\xEF\xBB\xBF")) oldText.remove_prefix(3);

  const std::vector<std::string> lines = splitLines(oldText);
  std::vector<std::string> kept;
  // Where api_key_model_discovery goes: first in the features table, or, when the table is made
  // by dotted keys at the top level, before the first of them.
  std::optional<std::size_t> featuresAt;
  bool dottedFeatures = false;
  // The table the statements belong to: the top level (empty path) or a [table] we can read.
  // Array tables and unreadable headers hold nothing the rewrite manages.
  std::optional<std::vector<std::string>> table = std::vector<std::string>();
  for (const tomlStatement& st : tomlStatements(lines)) {
    bool drop = false;
    if (st.what == tomlStatement::kind::header) {
      table.reset();
      if (!st.path.empty() && !st.arrayTable) table = st.path;
    }
    if (table == providerPath) {
      drop = true;  // the helper's own table, written anew at the end
    } else if (st.what == tomlStatement::kind::key && table) {
      std::vector<std::string> full = *table;
      full.insert(full.end(), st.path.begin(), st.path.end());
      bool topLevel = table->empty();
      if (topLevel && full.size() > 1 && full.front() == featuresPath.front() && !featuresAt) {
        featuresAt = kept.size();
        dottedFeatures = true;
      }
      bool managed = topLevel && st.path.size() == 1 &&
                     std::find(std::begin(managedKeys), std::end(managedKeys), st.path[0]) != std::end(managedKeys);
      // Dotted keys above the provider table define it as much as its header does.
      bool provider = startsWith(full, providerPath) && table->size() < providerPath.size();
      drop = managed || provider || full == discoveryPath;
    }
    if (drop) continue;
    for (std::size_t i = st.first; i <= st.last; ++i) kept.push_back(lines[i]);
    if (st.what == tomlStatement::kind::header && table == featuresPath) {
      featuresAt = kept.size();
      dottedFeatures = false;
    }
  }
  const std::string discoveryLine = std::string(discoveryPath.back()) + " = true";
  if (featuresAt) {
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(*featuresAt),
                dottedFeatures ? featuresPath.front() + "." + discoveryLine : discoveryLine);
  }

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
  if (!featuresAt) out += "\n[features]\n" + discoveryLine + "\n";
  out += "\n";
  out += "[model_providers.veltrania]\n";
  out += "name = \"Veltrania\"\n";
  out += "base_url = " + quote(std::string(origin) + "/v1", quoteFormat::toml) + "\n";
  out += "model_catalog_url = " + quote(std::string(origin) + "/v1/models", quoteFormat::toml) + "\n";
  out += "wire_api = \"responses\"\n";
  out += "requires_openai_auth = true\n";
  return out;
}

error checkCodexConfig(std::string_view text) {
  // Codex reads config.toml with a real TOML reader and gives up on the whole file at the first
  // fault, so what the line-wise rewrite could not make sense of must not reach it.
  if (toml::parse(text)) return {};
  return error::make("写入 Codex 配置失败：config.toml 的格式无法自动修改");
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
  std::string newConfig = codexConfigText(oldConfig, model, effort, origin);
  if (error e = checkCodexConfig(newConfig)) return e;
  if (!oldConfig.empty()) writePrivateFile(home / pathOf("config.toml" + suffix), oldConfig);
  if (auto oldAuth = readFile(auth); oldAuth && !oldAuth->empty()) {
    writePrivateFile(home / pathOf("auth.json" + suffix), *oldAuth);
  }
  pruneBackups(config);
  pruneBackups(auth);

  if (error e = replaceFile(config, newConfig)) return e;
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
