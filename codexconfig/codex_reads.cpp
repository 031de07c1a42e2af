#include "codexconfig/codex_reads.h"

#include <algorithm>

#include "codexconfig/config.h"
#include "codexconfig/config_reader.h"
#include "codexconfig/held.h"
#include "codexconfig/machine.h"
#include "codexconfig/probe.h"
#include "core/env.h"
#include "core/origin.h"
#include "core/text.h"
#include "relay/url.h"

namespace veltrania {

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

// A file's document: none when it is not there (an empty document then), or when it is there
// and neither the file nor its TOML can be read, which `stops` is told of.
struct readDoc {
  std::optional<toml::value> doc;
  bool failed = false;
};

readDoc readToml(const foundFile& f, const std::string& unreadable, const std::string& invalid, bool fatal,
                 std::vector<codexStop>& stops) {
  if (f.unreadable) {
    stops.push_back({unreadable, false, false});
    return {std::nullopt, true};
  }
  if (!f.text) return {};
  std::optional<toml::value> doc = readConfigToml(*f.text);
  if (!doc || !doc->is_table()) {
    stops.push_back({invalid, false, fatal});
    return {std::nullopt, true};
  }
  return {std::move(doc), false};
}

const toml::value* member(const std::optional<toml::value>& doc, std::initializer_list<std::string_view> path) {
  if (!doc) return nullptr;
  const toml::value* at = &*doc;
  for (std::string_view key : path) {
    if (!at->is_table()) return nullptr;
    auto it = at->as_table().find(std::string(key));
    if (it == at->as_table().end()) return nullptr;
    at = &it->second;
  }
  return at;
}

std::optional<std::string> stringAt(const std::optional<toml::value>& doc,
                                    std::initializer_list<std::string_view> path) {
  const toml::value* v = member(doc, path);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string().str;
}

// The strings of an array; none when it is not an array of strings.
std::optional<std::vector<std::string>> stringsAt(const std::optional<toml::value>& doc,
                                                  std::initializer_list<std::string_view> path) {
  const toml::value* v = member(doc, path);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const toml::value& e : v->as_array()) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.as_string().str);
  }
  return out;
}

// The relay's API: the origin and /v1, as the rewrite writes it.
bool atRelay(std::string_view baseUrl, std::string_view origin) {
  // Codex joins "/responses" to the text as written: a query or a fragment would stay in its way.
  if (baseUrl.find_first_of("?# \t") != std::string_view::npos) return false;
  std::optional<urlParts> url = parseUrl(baseUrl), relay = parseUrl(origin);
  if (!url || !relay || !sameOrigin(*url, *relay) || !url->userInfo.empty()) return false;
  return url->target == "/v1" || url->target == "/v1/";
}

std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

foundFile findFile(const fs::path& p) {
  foundFile f{pathText(p)};
  std::error_code ec;
  fs::file_status status = fs::symlink_status(p, ec);
  if (ec || !fs::exists(status)) {
    // Not there, unless the folder itself could not be looked into.
    f.unreadable = ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
    return f;
  }
  f.text = readFile(p);
  f.unreadable = !f.text;
  return f;
}

codexReading readCodex(const codexInputs& in, std::string_view origin) {
  codexReading r;
  std::vector<codexStop>& stops = r.stops;
  const std::string& configAt = in.config.where;

  // The user's config.toml. The desktop app passes over a file that begins with a byte-order
  // mark as if it were not there; the rewrite drops the mark (and with it what the file holds
  // comes to count: a legacy profile in it is one to move).
  readDoc user;
  std::optional<toml::value> behindMark;
  if (in.config.text && in.config.text->starts_with(bom)) {
    stops.push_back({configAt + " 以字节顺序标记（BOM）开头，Codex 会忽略整个文件", true, false});
    behindMark = readConfigToml(std::string_view(*in.config.text).substr(bom.size()));
  } else {
    user = readToml(in.config, "无法读取 " + configAt + "，它可能正被其他程序占用", configAt + " 不是有效的 TOML", true,
                    stops);
    if (user.failed && !in.config.unreadable) r.starts = false;
  }

  // A legacy profile selector: from Codex 0.134 on, Codex does not start with one. The apply can
  // move the profile into a file of its own, if Codex would take its name.
  const std::optional<toml::value>& selecting = behindMark ? behindMark : user.doc;
  if (const toml::value* p = member(selecting, {"profile"})) {
    if (!behindMark) r.starts = false;
    if (!p->is_string()) {
      stops.push_back(
          {configAt + " 里的 profile 不是一个配置方案的名称，新版 Codex 无法启动；请删掉这一行后再应用", false, true});
    } else if (std::string name = p->as_string().str; !profileFileName(name)) {
      stops.push_back({unmovableName(name), false, true});
    } else {
      r.legacyProfile = name;
      stops.push_back({configAt + " 里的 profile = " + inQuotes(name) +
                           " 是旧写法，新版 Codex 遇到它无法启动（需要把这个方案移到单独的文件）",
                       true, true});
    }
  }

  // Defaults for what the user's file leaves out.
  readDoc system = readToml(in.systemConfig, "无法读取 " + in.systemConfig.where,
                            in.systemConfig.where + " 不是有效的 TOML，Codex 可能无法启动", false, stops);
  auto top = [&](std::string_view key) -> std::optional<std::string> {
    if (member(user.doc, {key})) return stringAt(user.doc, {key});
    return stringAt(system.doc, {key});
  };
  auto from = [&](std::string_view key) -> const std::string& {
    return member(user.doc, {key}) ? configAt : in.systemConfig.where;
  };

  r.provider = top("model_provider").value_or("openai");
  r.model = top("model").value_or("");
  // Codex refuses a provider of the wire protocol it dropped, wherever it is.
  for (const readDoc* d : {&user, &system}) {
    const toml::value* providers = member(d->doc, {"model_providers"});
    if (!providers || !providers->is_table()) continue;
    for (const auto& [id, table] : providers->as_table()) {
      const toml::value* wire = table.is_table() && table.contains("wire_api") ? &table.at("wire_api") : nullptr;
      if (!wire || (wire->is_string() && wire->as_string().str == "responses")) continue;
      r.starts = false;
      stops.push_back({(d == &user ? configAt : in.systemConfig.where) + " 里模型提供方 " + id +
                           " 的 wire_api 不是 \"responses\"，Codex 无法启动",
                       d == &user && id == providerId, true});
    }
  }
  if (r.provider == providerId) {
    // Our provider's table: the user's, or else the machine's.
    const readDoc& holder = member(user.doc, {"model_providers", providerId}) ? user : system;
    const std::string& at = &holder == &user ? configAt : in.systemConfig.where;
    std::optional<std::string> base = stringAt(holder.doc, {"model_providers", providerId, "base_url"});
    r.relay = base && atRelay(*base, origin);
    if (r.relay) {
      const toml::value* openaiAuth = member(holder.doc, {"model_providers", providerId, "requires_openai_auth"});
      if (!openaiAuth || !openaiAuth->is_boolean() || !openaiAuth->as_boolean()) {
        stops.push_back({at + " 里中转站的 requires_openai_auth 不是 true，Codex 不会发送令牌", true, false});
      }
      if (member(holder.doc, {"model_providers", providerId, "experimental_bearer_token"})) {
        stops.push_back({at + " 里中转站的 experimental_bearer_token 会代替 auth.json 里的令牌", true, false});
      }
      // Without one Codex asks the relay for a model of its own choosing, which no group offers.
      if (r.model.empty()) stops.push_back({configAt + " 没有指定模型，Codex 会用它自己的默认模型", true, false});
    }
  }

  // Where the key comes from.
  std::string store = top("cli_auth_credentials_store").value_or("file");
  if (store != "file" && store != "keyring" && store != "ephemeral" && store != "auto") {
    r.starts = false;
    stops.push_back({from("cli_auth_credentials_store") + " 里的 cli_auth_credentials_store = " + inQuotes(store) +
                         " 不是 Codex 认识的值，Codex 无法启动",
                     true, true});
  } else if (store == "keyring" || store == "ephemeral") {
    stops.push_back({from("cli_auth_credentials_store") + " 里的 cli_auth_credentials_store = " + inQuotes(store) +
                         " 让 Codex 不读 auth.json，不会发送写入的令牌",
                     true, false});
  } else if (store == "auto" && in.keyringEntry) {
    r.keyFrom = codexKeySource::keyring;
    stops.push_back(
        {"Windows 凭据管理器里存有 Codex 的登录信息，cli_auth_credentials_store = \"auto\" 时 Codex "
         "先用它，不用 auth.json 里的令牌",
         true, false});
  } else {
    r.keyFrom = codexKeySource::authFile;
  }
  if (r.provider == providerId) {
    if (std::optional<std::string> var = stringAt(user.doc, {"model_providers", providerId, "env_key"})) {
      r.keyFrom = codexKeySource::environment;
      stops.push_back(
          {configAt + " 里中转站的 env_key = " + inQuotes(*var) + " 让 Codex 改从环境变量读取令牌", true, false});
    }
  }

  // A login method forced to ChatGPT logs an API key out and deletes auth.json.
  std::optional<std::string> userLogin = stringAt(user.doc, {"forced_login_method"});
  std::optional<std::string> systemLogin = stringAt(system.doc, {"forced_login_method"});
  if (std::optional<std::string> login = top("forced_login_method"); login && *login != "chatgpt" && *login != "api") {
    r.starts = false;
    stops.push_back({from("forced_login_method") + " 里的 forced_login_method = " + inQuotes(*login) +
                         " 不是 Codex 认识的值，Codex 无法启动",
                     userLogin.has_value() && (!systemLogin || *systemLogin == "api"), true});
  } else if (top("forced_login_method") == "chatgpt") {
    bool fixed = userLogin == "chatgpt" && systemLogin != "chatgpt";
    stops.push_back({from("forced_login_method") +
                         " 里的 forced_login_method = \"chatgpt\" 让 Codex 启动时退出令牌登录并删除 auth.json",
                     fixed, false});
  }

  // What an administrator enforces.
  for (const foundFile& f : in.requirements) {
    readDoc req = readToml(f, "无法读取 " + f.where, f.where + " 不是有效的 TOML，Codex 可能无法启动", false, stops);
    if (std::optional<std::vector<std::string>> allowed = stringsAt(req.doc, {"allowed_model_providers"})) {
      auto allows = [&](std::string_view id) {
        return std::find(allowed->begin(), allowed->end(), id) != allowed->end();
      };
      if (!allows(providerId)) {
        stops.push_back({f.where + " 不允许中转站（veltrania）作为模型提供方", false, true});
      }
      if (!allows(r.provider)) r.starts = false;
    }
    std::optional<std::vector<std::string>> logins = stringsAt(req.doc, {"allowed_login_methods"});
    bool chatgptOnly = logins && !logins->empty() &&
                       std::all_of(logins->begin(), logins->end(), [](const std::string& m) { return m == "chatgpt"; });
    if (chatgptOnly || stringAt(req.doc, {"forced_login_method"}) == "chatgpt") {
      stops.push_back({f.where + " 只允许用 ChatGPT 登录，Codex 不会发送令牌", false, false});
    }
  }

  // Older Codex (up to 0.134) lets this file override the provider and the login method.
  readDoc managed = readToml(in.managedConfig, "无法读取 " + in.managedConfig.where,
                             in.managedConfig.where + " 不是有效的 TOML，旧版 Codex 会无法启动", false, stops);
  if (std::optional<std::string> p = stringAt(managed.doc, {"model_provider"}); p && *p != providerId) {
    stops.push_back(
        {in.managedConfig.where + " 指定了 model_provider = " + inQuotes(*p) + "，旧版 Codex 会改用它", false, false});
  }
  if (stringAt(managed.doc, {"forced_login_method"}) == "chatgpt") {
    stops.push_back(
        {in.managedConfig.where + " 里的 forced_login_method = \"chatgpt\" 让旧版 Codex 不用令牌登录", false, false});
  }

  // The key itself.
  if (r.keyFrom == codexKeySource::authFile) {
    if (in.auth.unreadable) {
      stops.push_back({"无法读取 " + in.auth.where + "，它可能正被其他程序占用", false, false});
    } else if (in.auth.text) {
      r.key = authKey(*in.auth.text).value_or("");
    }
  }
  // A variable of the user's own wins over the system's, and either over the file. Codex trims
  // it: one of blanks only is none.
  auto trimmed = [](const std::optional<std::string>& v) { return v ? std::string(trimSpace(*v)) : std::string(); };
  std::string userKey = trimmed(in.userApiKey), systemKey = trimmed(in.systemApiKey);
  bool mine = !userKey.empty();
  std::string variable = mine ? userKey : systemKey;
  if (!variable.empty() && variable != r.key) {
    stops.push_back({std::string(mine ? "用户" : "系统") +
                         "环境变量 CODEX_API_KEY 会代替 auth.json 里的令牌，Codex 不会用助手写入的令牌",
                     false, false});
    r.keyFrom = codexKeySource::environment;
    r.key = variable;
  }
  if (r.keyFrom == codexKeySource::keyring) r.key.clear();
  return r;
}

codexInputs codexInputsIn(const fs::path& home) {
  codexInputs in;
  in.config = findFile(home / "config.toml");
  in.auth = findFile(home / "auth.json");
  in.managedConfig = findFile(home / "managed_config.toml");
  codexMachine machine = readCodexMachine("CODEX_API_KEY");
  std::vector<fs::path> requirements;
  if (std::optional<std::string> data = envVar("ProgramData"); data && !data->empty()) {
    fs::path dir = pathOf(*data) / "OpenAI" / "Codex";
    in.systemConfig = findFile(dir / "config.toml");
    requirements.push_back(dir / "requirements.toml");
  }
  if (machine.policyRequirements && !machine.policyRequirements->empty()) {
    fs::path named = pathOf(*machine.policyRequirements);
    if (requirements.empty() || named != requirements.front()) requirements.push_back(named);
  }
  for (const fs::path& p : requirements) {
    if (foundFile f = findFile(p); f.text || f.unreadable) in.requirements.push_back(std::move(f));
  }
  in.userApiKey = std::move(machine.userVariable);
  in.systemApiKey = std::move(machine.systemVariable);
  in.keyringEntry = machine.keyringEntry;
  return in;
}

codexReading codexReadingNow() { return readCodex(codexInputsIn(codexHome()), relayOrigin()); }

}  // namespace veltrania
