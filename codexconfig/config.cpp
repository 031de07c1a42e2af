#include "codexconfig/config.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <toml.hpp>
#include <vector>

#include "codexconfig/config_statements.h"
#include "codexconfig/probe.h"
#include "codexconfig/quote.h"
#include "core/origin.h"
#include "core/text.h"

namespace veltrania {

namespace {

const std::vector<std::string> providerPath = {"model_providers", std::string(providerId)};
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
  std::istringstream in("provider = " + value + "\n");
  toml::value members = toml::table{};
  try {
    toml::value read = toml::parse(in, "config.toml");
    for (const auto& [key, member] : toml::find(read, "provider").as_table()) {
      if (member.is_table()) members.as_table()[key] = member;
    }
  } catch (const std::exception&) {
    return {};  // not readable: the whole file is refused by the reader afterwards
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

// A key that holds a value (an array, an inline table, a string) and is written into as a table
// later: not TOML, and a shape the reader does not always refuse cleanly (toml11 3.7 crashes on
// `x = []` followed by `[x.y]`), so it is found here first.
bool extendsAValue(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> values;
  auto inside = [&](const std::vector<std::string>& path, bool orEqual) {
    for (const auto& v : values) {
      if (startsWith(path, v) && (orEqual || path.size() > v.size())) return true;
    }
    return false;
  };
  std::optional<std::vector<std::string>> table = std::vector<std::string>();
  for (const tomlStatement& st : tomlStatements(lines)) {
    if (st.what == tomlStatement::kind::header) {
      if (st.path.empty()) {
        table.reset();
        continue;
      }
      if (inside(st.path, true)) return true;
      if (st.arrayTable) {
        // A new element of the array: what the last one held is gone.
        std::erase_if(values, [&](const std::vector<std::string>& v) { return startsWith(v, st.path); });
      }
      table = st.path;
    } else if (st.what == tomlStatement::kind::key && table) {
      std::vector<std::string> full = *table;
      full.insert(full.end(), st.path.begin(), st.path.end());
      if (inside(full, false)) return true;
      values.push_back(std::move(full));
    }
  }
  return false;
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
  // The user's tables below the provider (its headers, for one) that were written as dotted keys
  // or inline tables, at or above the provider's own table: they go into the provider table the
  // rewrite writes, as the same keys relative to it. Left where they stood they would define the
  // provider table before its header, which TOML refuses; a subtable written with a header of its
  // own stays where it is, so either spelling keeps them.
  std::vector<std::string> beneath;
  // The table the statements belong to: the top level (empty path) or a [table] we can read.
  // Array tables and unreadable headers hold nothing the rewrite manages.
  std::optional<std::vector<std::string>> table = std::vector<std::string>();
  for (const tomlStatement& st : tomlStatements(lines)) {
    bool drop = false;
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
  if (extendsAValue(splitLines(text))) return unreadable;
  std::istringstream in{std::string(text)};
  try {
    toml::parse(in, "config.toml");
    return {};
  } catch (const std::exception&) {
    return unreadable;
  }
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
