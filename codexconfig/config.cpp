#include "codexconfig/config.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <span>
#include <toml.hpp>
#include <vector>

#include "codexconfig/config_reader.h"
#include "codexconfig/codex_reads.h"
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
// Top-level keys the rewrite owns. disable_response_storage and model_catalog_json are only
// removed: no Codex reads the first (from 0.156 on it warns about it at every start), and the
// catalog comes from the relay. forced_login_method goes when it is anything but "api": forced to
// ChatGPT, Codex logs the key out and deletes auth.json.
constexpr std::string_view managedKeys[] = {"model_provider",         "model",
                                            "model_reasoning_effort", "disable_response_storage",
                                            "model_catalog_json",     "cli_auth_credentials_store"};
constexpr std::string_view loginMethodKey = "forced_login_method";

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

// The legacy profile selector: the top-level `profile` key, and the table of the profile it
// names (none when the name is not a string).
struct legacySelector {
  std::optional<std::vector<std::string>> table;
};
std::optional<legacySelector> findSelector(const std::vector<std::string>& lines,
                                           const std::vector<tomlStatement>& statements) {
  for (const tomlStatement& st : statements) {
    if (st.what == tomlStatement::kind::header) break;
    if (st.what != tomlStatement::kind::key || st.path != std::vector<std::string>{"profile"}) continue;
    legacySelector found;
    std::optional<toml::value> read = readConfigToml("profile = " + statementText(lines, st).substr(st.valueAt));
    if (read && read->contains("profile") && toml::find(*read, "profile").is_string()) {
      found.table = std::vector<std::string>{"profiles", toml::find(*read, "profile").as_string().str};
    }
    return found;
  }
  return std::nullopt;
}

// The value of a key statement as TOML reads it; none when it does not read.
std::optional<toml::value> statementValue(const std::vector<std::string>& lines, const tomlStatement& st) {
  std::optional<toml::value> read = readConfigToml("v = " + statementText(lines, st).substr(st.valueAt));
  if (!read || !read->contains("v")) return std::nullopt;
  return toml::find(*read, "v");
}

std::string quotedKeyPath(std::span<const std::string> key) {
  std::string out;
  for (const std::string& part : key) {
    if (!out.empty()) out += '.';
    out += bareKey(part) ? part : quote(part, quoteFormat::toml);
  }
  return out;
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
  // A legacy profile selector and the profile it names go: current Codex does not start with
  // them, and the apply has moved the profile into a file of its own (legacyProfileMove).
  const std::optional<legacySelector> selector = findSelector(lines, statements);
  const std::optional<std::vector<std::string>> profile = selector ? selector->table : std::nullopt;
  bool inProfile = false;  // in a section of the moved profile
  for (const tomlStatement& st : statements) {
    bool drop = false;
    if (st.what == tomlStatement::kind::header) {
      table.reset();
      if (!st.path.empty() && !st.arrayTable) table = st.path;
      inProfile = profile && startsWith(st.path, *profile);
    }
    if (inProfile) continue;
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
      bool legacy =
          (topLevel && full == std::vector<std::string>{"profile"}) || (profile && startsWith(full, *profile));
      bool forcedLogin = false;
      if (topLevel && full == std::vector<std::string>{std::string(loginMethodKey)}) {
        std::optional<toml::value> v = statementValue(lines, st);
        forcedLogin = !v || !v->is_string() || v->as_string().str != "api";
      }
      drop = managed || provider || legacy || forcedLogin || full == discoveryPath;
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
  // The key in auth.json is the one Codex is to send, wherever else it keeps credentials.
  out += "cli_auth_credentials_store = \"file\"\n";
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
  // fault, so what the line-wise rewrite could not make sense of must not reach it; nor may a
  // legacy profile selector, with which current Codex does not start.
  const error unreadable = error::make("写入 Codex 配置失败：config.toml 的格式无法自动修改");
  std::optional<toml::value> doc = readConfigToml(text);
  if (!doc || !doc->is_table() || doc->contains("profile")) return unreadable;
  return {};
}

std::optional<std::string> profileFileName(std::string_view name) {
  // Codex takes a profile's name only of letters, digits, "-" and "_" ("pass a plain name such as
  // `work`"), which also makes it one entry in its home folder; Windows' device names are not files.
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return std::nullopt;
  }
  std::string stem = asciiLower(name);
  static constexpr std::string_view devices[] = {"con", "prn", "aux", "nul"};
  bool device =
      std::find(std::begin(devices), std::end(devices), stem) != std::end(devices) ||
      (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9');
  if (device) return std::nullopt;
  return std::string(name) + ".config.toml";
}

namespace {

// The profile's settings as a file of their own, written from the lines they stood on (comments
// kept): its own keys first, then its tables with their headers made relative to it.
std::optional<std::string> profileLines(const std::vector<std::string>& lines,
                                        const std::vector<tomlStatement>& statements,
                                        const std::vector<std::string>& profile) {
  std::vector<std::string> head, tail;
  std::optional<std::vector<std::string>> table = std::vector<std::string>();
  bool inProfile = false, main = false;
  for (const tomlStatement& st : statements) {
    if (st.what == tomlStatement::kind::header) {
      table.reset();
      if (!st.path.empty() && !st.arrayTable) table = st.path;
      inProfile = startsWith(st.path, profile);
      main = inProfile && st.path == profile && !st.arrayTable;
      if (inProfile && !main) {
        if (st.path.size() == profile.size()) return std::nullopt;  // [[profiles.x]]: not a profile
        std::string path = quotedKeyPath(std::span(st.path).subspan(profile.size()));
        tail.push_back("");
        tail.push_back(st.arrayTable ? "[[" + path + "]]" : "[" + path + "]");
      }
      continue;
    }
    if (inProfile) {
      for (std::size_t i = st.first; i <= st.last; ++i) (main ? head : tail).push_back(lines[i]);
      continue;
    }
    if (st.what != tomlStatement::kind::key || !table) continue;
    std::vector<std::string> full = *table;
    full.insert(full.end(), st.path.begin(), st.path.end());
    if (!startsWith(full, profile)) continue;
    if (full.size() == profile.size()) return std::nullopt;  // the profile as one inline table
    auto moved = rekeyed(lines, st, std::span(full).subspan(profile.size()));
    head.insert(head.end(), moved.begin(), moved.end());
  }
  std::string text;
  for (const std::string& line : head) text += line + "\n";
  for (const std::string& line : tail) text += line + "\n";
  std::string_view trimmed = trimSpace(text);
  return trimmed.empty() ? std::string() : std::string(trimmed) + "\n";
}

// `text` reads as exactly the table `want`.
bool readsAs(std::string_view text, const toml::value& want) {
  std::optional<toml::value> doc = readConfigToml(text);
  return doc && *doc == want;
}

}  // namespace

std::string unmovableName(std::string_view name) {
  return "配置方案「" + std::string(name) +
         "」的名称新版 Codex 不接受（只能用英文字母、数字、- 和 _），无法按 Codex 的要求移到单独的文件；请在 "
         "config.toml 里给它改个名字（例如 work），或删掉 profile 这一行后再应用";
}

std::optional<profileMove> legacyProfileMove(std::string_view configText) {
  if (configText.starts_with("\xEF\xBB\xBF")) configText.remove_prefix(3);
  const std::vector<std::string> lines = tomlLines(configText);
  const std::vector<tomlStatement> statements = tomlStatements(lines);
  std::optional<legacySelector> selector = findSelector(lines, statements);
  if (!selector) return std::nullopt;
  profileMove m;
  if (!selector->table) {
    m.err = error::make("config.toml 里的 profile 不是一个配置方案的名称，Codex 无法启动，请删掉这一行后再应用");
    return m;
  }
  m.name = selector->table->back();
  std::optional<std::string> file = profileFileName(m.name);
  if (!file) {
    m.err = error::make(unmovableName(m.name));
    return m;
  }
  m.fileName = *file;
  const error cannot = error::make("无法自动移动 config.toml 里的配置方案「" + m.name +
                                   "」，请按 Codex 的提示把它移到 " + m.fileName + " 后再应用");
  std::optional<toml::value> doc = readConfigToml(configText);
  if (!doc || !doc->is_table()) {
    m.err = cannot;
    return m;
  }
  const toml::value* profile = nullptr;
  if (doc->contains("profiles") && doc->at("profiles").is_table() && doc->at("profiles").contains(m.name)) {
    profile = &doc->at("profiles").at(m.name);
  }
  if (!profile) return m;  // selected but not there: nothing to move
  if (!profile->is_table()) {
    m.err = cannot;
    return m;
  }
  if (profile->as_table().empty()) return m;
  // The lines as written where they read back as the profile; otherwise the profile written out
  // anew.
  if (std::optional<std::string> text = profileLines(lines, statements, *selector->table);
      text && readsAs(*text, *profile)) {
    m.text = *text;
    return m;
  }
  std::string text = toml::format(*profile);
  if (readsAs(text, *profile)) {
    m.text = text;
  } else {
    m.err = cannot;
  }
  return m;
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

namespace {

// What the rewrite changes besides the relay's own settings, as the apply's result says it.
std::vector<std::string> otherChanges(std::string_view oldConfig, const std::optional<profileMove>& move) {
  std::vector<std::string> out;
  if (oldConfig.starts_with("\xEF\xBB\xBF")) oldConfig.remove_prefix(3);
  std::optional<toml::value> doc = readConfigToml(oldConfig);
  auto top = [&](const char* key) -> std::optional<std::string> {
    if (!doc || !doc->is_table() || !doc->contains(key)) return std::nullopt;
    const toml::value& v = doc->at(key);
    return v.is_string() ? v.as_string().str : toml::format(v);
  };
  if (std::optional<std::string> store = top("cli_auth_credentials_store"); store && *store != "file") {
    out.push_back("cli_auth_credentials_store 由 \"" + *store + "\" 改为 \"file\"，Codex 从 auth.json 读取令牌");
  }
  if (std::optional<std::string> login = top(std::string(loginMethodKey).c_str()); login && *login != "api") {
    out.push_back("去掉了 forced_login_method = \"" + *login + "\"，它会让 Codex 删除令牌");
  }
  if (move) {
    out.push_back("配置方案「" + move->name + "」已移到 " + move->fileName + "（用 codex --profile " + move->name +
                  " 使用）");
  }
  return out;
}

// `file` already holds every setting of the profile `text` holds, with the same values.
bool holdsProfile(std::string_view file, std::string_view text) {
  std::optional<toml::value> have = readConfigToml(file), want = readConfigToml(text);
  if (!have || !want || !have->is_table() || !want->is_table()) return false;
  for (const auto& [key, value] : want->as_table()) {
    if (!have->contains(key) || have->at(key) != value) return false;
  }
  return true;
}

error unreadableNow(const foundFile& f) {
  return error::make("无法读取 " + f.where + "，它可能正被其他程序占用，没有写入 Codex 配置");
}

}  // namespace

error writeCodexConfigIn(const fs::path& home, std::string_view apiKey, std::string_view model, std::string_view effort,
                         std::string_view stamp, std::string_view origin, const configWrite& how) {
  if (error e = createPrivateDirs(home)) return e;
  fs::path config = home / "config.toml";
  fs::path auth = home / "auth.json";
  std::string suffix = ".bak-" + std::string(stamp);

  // A file that is there and cannot be read is not an empty one: nothing is written over it.
  foundFile configNow = findFile(config), authNow = findFile(auth);
  if (configNow.unreadable) return unreadableNow(configNow);
  if (authNow.unreadable) return unreadableNow(authNow);
  std::string oldConfig = configNow.text.value_or("");

  // A legacy profile goes into a file of its own first, as Codex asks, if the user agreed to moving
  // that very profile.
  std::optional<profileMove> move = legacyProfileMove(oldConfig);
  std::optional<fs::path> profileFile;    // the profile file this write fills
  std::optional<std::string> profileWas;  // empty when it was there and empty, none when not there
  if (move) {
    if (move->err) return move->err;
    if (how.moveProfile != move->name) {
      return error::make("Codex 的 config.toml 用了旧的配置方案写法（profile = \"" + move->name +
                         "\"），新版 Codex 无法启动；应用时选择移动这个方案即可");
    }
    if (!move->text.empty()) {
      fs::path p = home / pathOf(move->fileName);
      foundFile there = findFile(p);
      if (there.unreadable) return unreadableNow(there);
      // An empty file says what no file says; one that holds anything else, even blanks, is the
      // user's and is not written over.
      if (!there.text || there.text->empty()) {
        profileFile = p;
        profileWas = there.text;
      } else if (!holdsProfile(*there.text, move->text)) {
        return error::make(move->fileName + " 已经存在，和 config.toml 里的配置方案「" + move->name +
                           "」不一致，请先手动合并后再应用");
      }
    }
  }

  std::string newConfig = codexConfigText(oldConfig, model, effort, origin);
  if (error e = checkCodexConfig(newConfig)) return e;
  if (move) {
    std::optional<toml::value> doc = readConfigToml(newConfig);
    if (!doc ||
        (doc->contains("profiles") && doc->at("profiles").is_table() && doc->at("profiles").contains(move->name))) {
      return error::make("无法自动移动 config.toml 里的配置方案「" + move->name + "」，请按 Codex 的提示把它移到 " +
                         move->fileName + " 后再应用");
    }
  }
  keepOriginal(home, stamp, profileFile ? move->fileName : std::string_view());
  if (!oldConfig.empty()) writePrivateFile(home / pathOf("config.toml" + suffix), oldConfig);
  if (authNow.text && !authNow.text->empty()) writePrivateFile(home / pathOf("auth.json" + suffix), *authNow.text);
  // The profile files with them, so that a restore of this stamp brings them back as they are.
  (void)backupProfileFiles(home, stamp, profileFile ? move->fileName : std::string_view());
  pruneBackupPairs(home);

  if (profileFile) {
    if (error e = replaceFile(*profileFile, move->text)) return e;
  }
  auto undoProfile = [&] {
    if (!profileFile) return;
    if (profileWas) {
      (void)replaceFile(*profileFile, *profileWas);
    } else {
      removeFile(*profileFile);
    }
  };
  if (error e = replaceFile(config, newConfig)) {
    undoProfile();
    return e;
  }
  if (error e = replaceFile(auth, codexAuthText(apiKey))) {
    // Both files or neither: config.toml goes back to what it was, or away if there was none, so
    // that Codex never has the new model without the key it was chosen for.
    if (!configNow.text) {
      removeFile(config);
    } else {
      (void)replaceFile(config, oldConfig);
    }
    undoProfile();
    return e;
  }
  if (how.changed) *how.changed = otherChanges(oldConfig, move);
  return {};
}

error writeCodexConfig(std::string_view apiKey, std::string_view model, std::string_view effort,
                       const configWrite& how) {
  return writeCodexConfigIn(codexHome(), apiKey, model, effort, backupStamp(), relayOrigin(), how);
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
