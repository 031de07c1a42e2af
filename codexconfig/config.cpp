#include "codexconfig/config.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <span>
#include <toml.hpp>
#include <vector>

#include "codexconfig/config_reader.h"
#include "codexconfig/config_statements.h"
#include "codexconfig/probe.h"
#include "codexconfig/quote.h"
#include "codexconfig/restore.h"
#include "core/origin.h"
#include "core/text.h"

namespace veltrania {

namespace {

const std::vector<std::string> providerPath = {"model_providers", std::string(providerId)};
const std::vector<std::string> featuresPath = {"features"};
const std::vector<std::string> discoveryPath = {"features", "api_key_model_discovery"};
constexpr std::string_view managedKeys[] = {"model_provider", "model", "model_reasoning_effort",
                                            "disable_response_storage", "model_catalog_json"};

bool startsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool bareKey(std::string_view k) {
  return !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A key statement written again with the key path `key` in place of its own; the value, and the
// lines it runs over, as they were.
std::vector<std::string> rekeyed(const std::vector<std::string>& lines, const tomlStatement& st,
                                 std::span<const std::string> key) {
  std::string first;
  for (const std::string& part : key) {
    if (!first.empty()) first += '.';
    first += bareKey(part) ? part : quote(part, quoteFormat::toml);
  }
  std::string_view value = lines[st.first];
  value.remove_prefix(std::min(st.valueAt, value.size()));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  std::vector<std::string> out = {first + " = " + std::string(value)};
  for (std::size_t i = st.first + 1; i <= st.last; ++i) out.push_back(lines[i]);
  return out;
}

bool inlineTable(const std::vector<std::string>& lines, const tomlStatement& st) {
  std::string_view value = lines[st.first];
  value.remove_prefix(std::min(st.valueAt, value.size()));
  return trimSpace(value).starts_with("{");
}

// The tables inside the provider written whole as an inline table (`veltrania = { name = "x",
// http_headers = { A = "b" } }`), as key lines of the provider table: the rewrite writes the
// provider's own keys anew and keeps the user's tables, in this spelling as in every other.
std::vector<std::string> tablesInline(const std::vector<std::string>& lines, const tomlStatement& st) {
  std::string value = lines[st.first].substr(std::min(st.valueAt, lines[st.first].size()));
  for (std::size_t i = st.first + 1; i <= st.last; ++i) value += "\n" + lines[i];
  toml::value members = toml::table{};
  // Not readable: the whole file is refused by the reader afterwards.
  std::optional<toml::value> read = readConfigToml("provider = " + value + "\n");
  if (!read || !read->contains("provider") || !toml::find(*read, "provider").is_table()) return {};
  for (const auto& [key, member] : toml::find(*read, "provider").as_table()) {
    if (member.is_table()) members.as_table()[key] = member;
  }
  if (members.as_table().empty()) return {};
  // One line per table, each written inline whatever its length.
  std::string text = toml::format(members, std::numeric_limits<std::size_t>::max() / 2, 17, true);
  std::vector<std::string> out;
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!trimSpace(line).empty()) out.emplace_back(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  return out;
}

// A statement's lines joined again with line feeds.
std::string statementText(const std::vector<std::string>& lines, const tomlStatement& st) {
  std::string text = lines[st.first];
  for (std::size_t i = st.first + 1; i <= st.last; ++i) text += "\n" + lines[i];
  return text;
}

std::size_t valueStart(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// The table of the profile that the top-level `profile` key selects, as a key path.
std::optional<std::vector<std::string>> selectedProfilePath(const std::vector<std::string>& lines,
                                                            const std::vector<tomlStatement>& statements) {
  for (const tomlStatement& st : statements) {
    if (st.what == tomlStatement::kind::header) break;
    if (st.what != tomlStatement::kind::key || st.path != std::vector<std::string>{"profile"}) continue;
    std::optional<toml::value> read = readConfigToml("profile = " + statementText(lines, st).substr(st.valueAt));
    std::optional<selectedProfile> p = read ? profileIn(*read) : std::nullopt;
    if (!p || !p->name) return std::nullopt;
    return std::vector<std::string>{"profiles", *p->name};
  }
  return std::nullopt;
}

struct textEdit {
  std::size_t from, to;
  std::string with;
};

// Where the value at `at` of `text`, whose key path is `path`, holds the profile's provider or
// model: in its own key, or as members of an inline table that holds the profile, at any depth.
void profileEdits(std::string_view text, std::size_t at, const std::vector<std::string>& path,
                  const std::vector<std::string>& profile, std::string_view model, std::vector<textEdit>& edits) {
  if (path.size() == profile.size() + 1 && startsWith(path, profile)) {
    const std::string& key = path.back();
    if (key != "model_provider" && key != "model") return;
    std::size_t end = tomlValueEnd(text, at);
    if (end == std::string_view::npos) return;  // left as it is; the reader's check refuses the result
    edits.push_back({at, end, quote(key == "model" ? model : providerId, quoteFormat::toml)});
    return;
  }
  if (!startsWith(profile, path)) return;
  auto members = inlineMembers(text, at);
  if (!members) return;
  for (const tomlMember& m : *members) {
    std::vector<std::string> inner = path;
    inner.insert(inner.end(), m.path.begin(), m.path.end());
    profileEdits(text, m.valueAt, inner, profile, model, edits);
  }
}

// The key statement with the selected profile's provider and model, wherever it holds them, set
// to the relay's; the key as written, the profile's other keys, trailing comments and line breaks
// outside the replaced values stay. nullopt when the statement holds neither.
std::optional<std::vector<std::string>> withProfileSet(const std::vector<std::string>& lines, const tomlStatement& st,
                                                       const std::vector<std::string>& full,
                                                       const std::vector<std::string>& profile,
                                                       std::string_view model) {
  std::string text = statementText(lines, st);
  std::vector<textEdit> edits;
  profileEdits(text, valueStart(text, st.valueAt), full, profile, model, edits);
  if (edits.empty()) return std::nullopt;
  for (auto e = edits.rbegin(); e != edits.rend(); ++e) text.replace(e->from, e->to - e->from, e->with);
  return tomlLines(text);
}

}  // namespace

std::string codexConfigText(std::string_view oldText, std::string_view model, std::string_view effort,
                            std::string_view origin) {
  // A byte-order mark would end up in the middle of the new file, where it breaks Codex's reading.
  if (oldText.starts_with("\xEF\xBB\xBF")) oldText.remove_prefix(3);

  const std::vector<std::string> lines = tomlLines(oldText);
  std::vector<std::string> kept;
  // Where api_key_model_discovery goes: first in the features table, or, when the table is made
  // by dotted keys at the top level, before the first of them.
  std::optional<std::size_t> featuresAt;
  bool dottedFeatures = false;
  // The user's tables below the provider (its headers, for one) that were written as dotted keys
  // or inline tables, at or above the provider's own table: they go into the provider table the
  // rewrite writes, as the same keys relative to it. Left where they stood they would define the
  // provider table before its header, which TOML refuses; a subtable written with a header of its
  // own stays where it is, so either spelling keeps them.
  std::vector<std::string> beneath;
  // The table the statements belong to: the top level (empty path) or a [table] we can read.
  // Array tables and unreadable headers hold nothing the rewrite manages.
  std::optional<std::vector<std::string>> table = std::vector<std::string>();
  const std::vector<tomlStatement> statements = tomlStatements(lines);
  // A profile the file selects overrides the top-level provider and model with its own, so those
  // of its keys that are set are set to the relay's too.
  const std::optional<std::vector<std::string>> profile = selectedProfilePath(lines, statements);
  for (const tomlStatement& st : statements) {
    bool drop = false;
    std::optional<std::vector<std::string>> replaced;
    if (st.what == tomlStatement::kind::header) {
      table.reset();
      if (!st.path.empty() && !st.arrayTable) table = st.path;
    }
    std::vector<std::string> full;
    if (st.what == tomlStatement::kind::key && table) {
      full = *table;
      full.insert(full.end(), st.path.begin(), st.path.end());
    }
    if (!full.empty() && table->size() <= providerPath.size() && startsWith(full, providerPath) &&
        full.size() > providerPath.size()) {
      // In the provider's table or dotted from above it: its own keys are written anew, the
      // tables beneath it are the user's.
      if (full.size() > providerPath.size() + 1 || inlineTable(lines, st)) {
        auto moved = rekeyed(lines, st, std::span(full).subspan(providerPath.size()));
        beneath.insert(beneath.end(), moved.begin(), moved.end());
      }
      drop = true;
    } else if (table == providerPath) {
      drop = true;  // the helper's own table, written anew at the end
    } else if (!full.empty()) {
      bool topLevel = table->empty();
      if (topLevel && full.size() > 1 && full.front() == featuresPath.front() && !featuresAt) {
        featuresAt = kept.size();
        dottedFeatures = true;
      }
      bool managed = topLevel && st.path.size() == 1 &&
                     std::find(std::begin(managedKeys), std::end(managedKeys), st.path[0]) != std::end(managedKeys);
      // Dotted keys above the provider table define it as much as its header does.
      bool provider = startsWith(full, providerPath) && table->size() < providerPath.size();
      if (provider && full == providerPath && inlineTable(lines, st)) {
        auto moved = tablesInline(lines, st);
        beneath.insert(beneath.end(), moved.begin(), moved.end());
      }
      drop = managed || provider || full == discoveryPath;
      if (!drop && profile) replaced = withProfileSet(lines, st, full, *profile, model);
    }
    if (drop) continue;
    if (replaced) {
      kept.insert(kept.end(), replaced->begin(), replaced->end());
    } else {
      for (std::size_t i = st.first; i <= st.last; ++i) kept.push_back(lines[i]);
    }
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
  out += "model_provider = " + quote(providerId, quoteFormat::toml) + "\n";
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
  out += "[model_providers." + std::string(providerId) + "]\n";
  out += "name = \"Veltrania\"\n";
  out += "base_url = " + quote(std::string(origin) + "/v1", quoteFormat::toml) + "\n";
  out += "model_catalog_url = " + quote(std::string(origin) + "/v1/models", quoteFormat::toml) + "\n";
  out += "wire_api = \"responses\"\n";
  out += "requires_openai_auth = true\n";
  for (const std::string& line : beneath) out += line + "\n";
  return out;
}

error checkCodexConfig(std::string_view text) {
  // Codex reads config.toml with a real TOML reader and gives up on the whole file at the first
  // fault, so what the line-wise rewrite could not make sense of must not reach it.
  const error unreadable = error::make("写入 Codex 配置失败：config.toml 的格式无法自动修改");
  std::optional<toml::value> doc = readConfigToml(text);
  if (!doc) return unreadable;

  // A selected profile decides over the top level: it must exist, and where it names a provider
  // or model, they must be the ones at the top.
  std::optional<selectedProfile> p = profileIn(*doc);
  if (!p) return {};
  if (!p->name) return unreadable;
  const std::string& name = *p->name;
  if (!p->defined) {
    return error::make("Codex 的配置选用了配置方案「" + name +
                       "」，但 config.toml 里没有这个方案，Codex 无法启动，请在 config.toml 里改正或删掉 profile "
                       "这一行后再应用");
  }
  auto topString = [&](const char* key) -> std::optional<std::string> {
    if (!doc->contains(key) || !toml::find(*doc, key).is_string()) return std::nullopt;
    return toml::find(*doc, key).as_string().str;
  };
  if (!p->usable || (p->modelProvider && p->modelProvider != topString("model_provider")) ||
      (p->model && p->model != topString("model"))) {
    return error::make("Codex 的配置选用了配置方案「" + name +
                       "」，助手无法安全地改写它，请在 config.toml 里删掉其中的 model_provider 和 model 后再应用");
  }
  return {};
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
  keepOriginal(home, stamp);
  if (!oldConfig.empty()) writePrivateFile(home / pathOf("config.toml" + suffix), oldConfig);
  if (auto oldAuth = readFile(auth); oldAuth && !oldAuth->empty()) {
    writePrivateFile(home / pathOf("auth.json" + suffix), *oldAuth);
  }
  pruneBackupPairs(home);

  if (error e = replaceFile(config, newConfig)) return e;
  if (error e = replaceFile(auth, codexAuthText(apiKey))) {
    // Both files or neither: config.toml goes back to what it was, or away if there was none, so
    // that Codex never has the new model without the key it was chosen for.
    if (oldConfig.empty()) {
      removeFile(config);
    } else {
      (void)replaceFile(config, oldConfig);
    }
    return e;
  }
  return {};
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
