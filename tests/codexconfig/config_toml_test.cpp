// The rewrite read back the way Codex reads it: with a TOML parser. Whatever valid config.toml a
// user has, the result must parse, carry the helper's values and keep everything else as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>
#include <toml.hpp>

#include "codexconfig/config.h"
#include "core/utf.h"
#include "tests/support/codex_cli.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

using json = nlohmann::json;

constexpr std::string_view origin = "https://relay.example";
constexpr std::string_view managedKeys[] = {"model_provider",         "model",
                                            "model_reasoning_effort", "disable_response_storage",
                                            "model_catalog_json",     "cli_auth_credentials_store"};

// A TOML tree in JSON's terms: tables are objects, and a local date-time is a string that starts
// with a control character no TOML string here holds, followed by its text.
constexpr std::string_view dateTimeMark = "\x01";

json treeOf(const toml::value& v) {
  if (v.is_table()) {
    json t = json::object();
    for (const auto& [k, x] : v.as_table()) t[std::string(k)] = treeOf(x);
    return t;
  }
  if (v.is_array()) {
    json a = json::array();
    for (const auto& x : v.as_array()) a.push_back(treeOf(x));
    return a;
  }
  if (v.is_string()) return toml::get<std::string>(v);
  if (v.is_integer()) return static_cast<std::int64_t>(v.as_integer());
  if (v.is_floating()) return static_cast<double>(v.as_floating());
  if (v.is_boolean()) return static_cast<bool>(v.as_boolean());
  if (v.is_local_datetime()) {
    const auto& d = v.as_local_datetime();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", int(d.date.year), int(d.date.month) + 1,
                  int(d.date.day), int(d.time.hour), int(d.time.minute), int(d.time.second));
    return std::string(dateTimeMark) + text;
  }
  return "<a kind of value the documents never hold>";
}

std::optional<json> parsed(std::string_view text) {
  std::istringstream in{std::string(text)};
  try {
    return treeOf(toml::parse(in, "config.toml"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string parseError(std::string_view text) {
  std::istringstream in{std::string(text)};
  try {
    toml::parse(in, "config.toml");
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The tree without what the rewrite manages: the top-level keys it owns, the discovery flag and
// the helper's provider values (the tables beneath the provider are the user's and stay), and a
// legacy profile selector with the profile it names (moved to a file of its own); tables left
// empty by that go too.
json unmanaged(json t) {
  for (auto key : managedKeys) t.erase(std::string(key));
  if (t.contains("forced_login_method") && t["forced_login_method"] != "api") t.erase("forced_login_method");
  if (t.contains("profile")) {
    if (t["profile"].is_string() && t.contains("profiles") && t["profiles"].is_object()) {
      t["profiles"].erase(t["profile"].get<std::string>());
    }
    t.erase("profile");
  }
  if (t.contains("profiles") && t["profiles"].is_object() && t["profiles"].empty()) t.erase("profiles");
  if (json* features = t.contains("features") ? &t["features"] : nullptr; features && features->is_object()) {
    features->erase("api_key_model_discovery");
    if (features->empty()) t.erase("features");
  }
  if (json* providers = t.contains("model_providers") ? &t["model_providers"] : nullptr;
      providers && providers->is_object()) {
    if (json* ours = providers->contains("veltrania") ? &(*providers)["veltrania"] : nullptr;
        ours && ours->is_object()) {
      for (auto it = ours->begin(); it != ours->end();) it = it->is_object() ? std::next(it) : ours->erase(it);
      if (ours->empty()) providers->erase("veltrania");
    }
    if (providers->empty()) t.erase("model_providers");
  }
  return t;
}

// The rewrite ends lines with line feeds alone, also inside multi-line strings (which TOML lets a
// reader take either way): the tree with every CRLF in its strings as a line feed.
json lineFeeds(json t) {
  if (t.is_string()) {
    std::string s = t.get<std::string>();
    for (std::size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
    return s;
  }
  if (t.is_structured()) {
    for (auto& e : t) e = lineFeeds(e);
  }
  return t;
}

// One rewrite of a valid document, judged on its parsed trees; false when the apply would refuse
// to move the legacy profile it selects.
bool expectSoundRewrite(std::string_view before) {
  SCOPED_TRACE("input:\n" + std::string(before));
  std::optional<json> in = parsed(before);
  EXPECT_TRUE(in) << "the input itself is not TOML: " << parseError(before);
  if (!in) return true;

  std::string after = codexConfigText(before, "gpt-5.2", "high", origin);
  SCOPED_TRACE("output:\n" + after);
  std::optional<json> out = parsed(after);
  EXPECT_TRUE(out) << parseError(after);
  if (!out) return true;
  EXPECT_FALSE(checkCodexConfig(after));
  json o = *out;

  // A legacy profile moves whole into its own file, or the apply refuses.
  if (std::optional<profileMove> move = legacyProfileMove(before)) {
    if (move->err) return false;
    json want = json::object();
    if (in->contains("profiles") && (*in)["profiles"].contains(move->name)) want = (*in)["profiles"][move->name];
    if (o.contains("profiles") && o["profiles"].contains(move->name)) return false;
    std::optional<json> moved = parsed(move->text);
    EXPECT_TRUE(moved) << move->text;
    if (moved) EXPECT_EQ(*moved, lineFeeds(want)) << move->text;
  }

  EXPECT_EQ(o.value("model_provider", json()), "veltrania");
  EXPECT_EQ(o.value("model", json()), "gpt-5.2");
  EXPECT_EQ(o.value("model_reasoning_effort", json()), "high");
  EXPECT_FALSE(o.contains("disable_response_storage"));
  EXPECT_EQ(o.value("cli_auth_credentials_store", json()), "file");
  EXPECT_FALSE(o.contains("profile"));
  EXPECT_FALSE(o.contains("model_catalog_json"));
  EXPECT_EQ(o.value("/features/api_key_model_discovery"_json_pointer, json()), true);
  json provider = o.value("/model_providers/veltrania"_json_pointer, json());
  EXPECT_TRUE(provider.is_object());
  if (!provider.is_object()) return true;
  json values = json::object();  // its subtables are the user's and stay
  for (const auto& [k, v] : provider.items()) {
    if (!v.is_object()) values[k] = v;
  }
  EXPECT_EQ(values, (json{{"base_url", "https://relay.example/v1"},
                          {"model_catalog_url", "https://relay.example/v1/models"},
                          {"name", "Veltrania"},
                          {"requires_openai_auth", true},
                          {"wire_api", "responses"}}));

  EXPECT_EQ(unmanaged(o), lineFeeds(unmanaged(*in)));
  EXPECT_EQ(codexConfigText(after, "gpt-5.2", "high", origin), after) << "not idempotent";
  EXPECT_EQ(codexConfigText(codexConfigText(before, "o3", "low", origin), "gpt-5.2", "high", origin), after);
  return true;
}

// Shapes real configuration files have, each a valid TOML document.
struct shape {
  const char* name;
  std::string before;
  // Codex does not start with it, for a fault that the apply mends (a legacy profile).
  bool mended = false;
};
std::vector<shape> ordinaryShapes() {
  return {
      {"comment after a header", "[features] # flags\nweb_search_request = true\n"},
      {"blanks inside the brackets", "[ features ]\nweb_search_request = true\n"},
      {"provider header with a comment", "[model_providers.veltrania] # mine\nname = \"Mine\"\nbase_url = \"x\"\n"},
      {"provider header with a quoted segment", "[model_providers.\"veltrania\"]\nname = \"Old\"\n[tui]\nx = 1\n"},
      {"provider header with a literal segment and blanks", "[ model_providers . 'veltrania' ]\nname = \"Old\"\n"},
      {"features made by dotted keys at the top level",
       "model = \"o3\"\nfeatures.web_search_request = true\n\n[tui]\nnotifications = true\n"},
      {"discovery flag as a dotted key",
       "features.api_key_model_discovery = false\n\"features\".unified_exec = true\n"},
      {"provider made by dotted keys at the top level",
       "model_providers.veltrania.name = \"old\"\nmodel_providers.veltrania.base_url = \"http://old\"\n"
       "approval_policy = \"never\"\n"},
      {"provider made by dotted keys in its super-table",
       "[model_providers]\nveltrania.name = \"old\"\nother.name = \"Other\"\n"},
      {"managed key as a line of a multi-line string",
       "instructions = \"\"\"\nBe brief.\nmodel = \"inside\"\n  model_provider = 'x'\n\"\"\"\nmodel = \"o3\"\n"},
      {"provider header inside a multi-line literal string",
       "notes = '''\n[model_providers.veltrania]\nname = 'x'\n[features]\n'''\n[tui]\nx = 1\n"},
      {"multi-line strings with quotes and escapes at their ends",
       "a = \"\"\"x\\\"\nmodel = 1\n\"\"\"\"\nb = '''\n[features]'''''\nc = \"\"\"\\\n  [x]\\\n\"\"\"\n"},
      {"managed key with a multi-line value",
       "model = \"\"\"\no3\n\"\"\"\ndisable_response_storage = [\n  true,\n]\nx = 1\n"},
      {"quoted managed keys",
       "\"model\" = \"x\"\n'model_provider' = 'openai'\n\"model_reasoning\\u005Feffort\" = \"low\"\n"},
      {"quoted discovery key", "[features]\n\"api_key_model_discovery\" = false\nweb_search_request = true\n"},
      {"array over several lines holding arrays, then a managed key",
       "matrix = [\n  [1, 2],\n  [3, 4], # [features]\n]\nmodel = \"o3\"\n[tui]\nx = 1\n"},
      {"inline table over lines of an array",
       "servers = [\n  { name = \"a\", args = [\"[features]\"] },\n]\nmodel = 'o3'\n"},
      {"comments and CRLF", "# settings\r\nmodel = \"o3\" # mine\r\napproval_policy = \"on-request\"\r\n\r\n"},
      {"byte-order mark", "\xEF\xBB\xBFmodel = \"o3\"\nsandbox_mode = \"workspace-write\"\n"},
      {"MCP servers with inline env",
       "[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"docs-mcp\"]\n"
       "env = { \"API_KEY\" = \"x\", PATH = 'C:\\tools' }\n\n[mcp_servers.'files']\ncommand = 'uvx'\n"},
      {"quoted project paths with Chinese characters",
       "[projects.'C:\\Users\\张伟\\code']\ntrust_level = \"trusted\"\n\n"
       "[projects.\"C:\\\\Users\\\\张伟\\\\Bob’s app\"]\ntrust_level = \"trusted\"\n"},
      {"empty super-tables", "[model_providers]\n\n[profiles]\n\n[profiles.deep]\nmodel = \"o3\"\n"},
      {"arrays of tables", "[[my_tools]]\nname = \"a\"\n[[my_tools]]\nname = \"b\"\n[my_tools.meta]\nx = 1\n"},
      {"provider subtable stays",
       "[model_providers.veltrania]\nname = \"Old\"\n[model_providers.veltrania.http_headers]\nX = \"y\"\n"},
      {"provider subtable as dotted keys in its super-table",
       "[model_providers]\nveltrania.http_headers.A = \"b\"\nveltrania.name = \"Old\"\nother.name = \"Other\"\n"},
      {"provider subtable as dotted keys at the top level",
       "model_providers.veltrania.\"http_headers\" . 'X-Y' = \"\"\"\na\"\"\"\nmodel_providers.veltrania.name = "
       "\"Old\"\n"
       "model = \"o3\"\n[tui]\nx = 1\n"},
      {"provider subtable as dotted keys and inline in the provider's table",
       "[model_providers.veltrania]\nname = \"Old\"\nhttp_headers.A = \"b\" # mine\n"
       "env_http_headers = { \"X-Key\" = \"KEY\" }\nquery_params = { }\n[tui]\nx = 1\n"},
      {"line-ending backslash before a non-ASCII letter", "s = \"\"\"\\\n§\"\"\"\n"},
      {"line-ending backslashes between words", "s = \"\"\"\\\n  中文 \\\n  § x\\\n\"\"\"\nmodel = 'o3'\n"},
      {"no file", ""},
      {"the helper's own output", codexConfigText("# mine\n[features]\nx = true\n", "o3", "low", origin)},
      {"settings the rewrite takes over",
       "disable_response_storage = true\ncli_auth_credentials_store = \"keyring\"\nforced_login_method = "
       "\"chatgpt\"\n"},
      {"a legacy profile with a subtable",
       "profile = \"work-2\"\nmodel = \"o3\"\n[profiles.\"work-2\"]\nmodel = \"gpt-5\"\napproval_policy = \"never\"\n"
       "[profiles.\"work-2\".sandbox_workspace_write]\nnetwork_access = true\n[profiles.home]\nmodel = \"o1\"\n",
       true},
  };
}

TEST(CodexConfigToml, OrdinaryShapesComeOutReadableWithEverythingKept) {
  for (const auto& c : ordinaryShapes()) {
    SCOPED_TRACE(c.name);
    expectSoundRewrite(c.before);
  }

  // The user's headers for the relay, in whichever spelling, are still there afterwards.
  for (const char* spelling :
       {"[model_providers.veltrania.http_headers]\nX = \"y\"\n",
        "[model_providers]\nveltrania.http_headers.X = \"y\"\n", "model_providers.veltrania.http_headers.X = \"y\"\n",
        "[model_providers.veltrania]\nhttp_headers.X = \"y\"\n",
        "[model_providers.veltrania]\nhttp_headers = { X = \"y\" }\n",
        "[model_providers]\nveltrania = { name = \"Old\", http_headers = { X = \"y\" } }\n",
        "model_providers.veltrania = { http_headers = { X = \"y\" }, wire_api = \"chat\" }\n"}) {
    std::optional<json> kept = parsed(codexConfigText(spelling, "m", "e", origin));
    ASSERT_TRUE(kept) << spelling;
    EXPECT_EQ(kept->value("/model_providers/veltrania/http_headers"_json_pointer, json()), json({{"X", "y"}}))
        << spelling;
  }
}

// The same shapes read by the real Codex: each comes out as the relay with the key and the model,
// every one that Codex loaded before still loads, and the rewrite brings no warning of its own.
TEST(CodexConfigToml, TheRealCodexReadsEveryShapeAsTheRelay) {
#ifdef _WIN32
  GTEST_SKIP() << "read natively: the same files, by Codex's Linux build";
#endif
  NEEDS_CODEX_CLI();
  const std::vector<shape> shapes = ordinaryShapes();
  struct verdict {
    testing::codexDoctorReport before, after;
    error written;
  };
  std::vector<verdict> verdicts(shapes.size());
  testing::sandbox box;
  // Two at a time: each run is mostly Codex starting up.
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    for (std::size_t i; (i = next++) < shapes.size();) {
      fs::path shapeDir = box.root / pathOf("形 " + std::to_string(i));
      for (const char* which : {"before", "after"}) {
        fs::path home = shapeDir / which;
        (void)createPrivateDirs(home);
        (void)writePrivateFile(home / "config.toml", shapes[i].before);
        (void)writePrivateFile(home / "auth.json", codexAuthText("sk-users-own"));
      }
      verdicts[i].before = testing::codexDoctor(shapeDir / "before");
      std::optional<profileMove> move = legacyProfileMove(shapes[i].before);
      verdicts[i].written = writeCodexConfigIn(shapeDir / "after", "sk-relay", "gpt-5.2", "high", "20261218-090000",
                                               origin, {move ? move->name : ""});
      verdicts[i].after = testing::codexDoctor(shapeDir / "after");
    }
  };
  std::thread other(work);
  work();
  other.join();

  int loadedBefore = 0;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    // Fails in the first lines below when the shape itself is not what Codex takes.
    const verdict& v = verdicts[i];
    SCOPED_TRACE(std::string(shapes[i].name) + "\ninput:\n" + shapes[i].before);
    ASSERT_FALSE(v.written) << v.written.text();
    ASSERT_TRUE(v.before.ran) << v.before;
    ASSERT_TRUE(v.after.ran) << v.after;
    EXPECT_EQ(v.before.configLoads, !shapes[i].mended) << v.before;
    loadedBefore += v.before.configLoads;
    if (v.before.configLoads || shapes[i].mended) {
      EXPECT_TRUE(v.after.configLoads) << v.after;
      EXPECT_EQ(v.after.modelProvider, "veltrania") << v.after;
      EXPECT_EQ(v.after.model, "gpt-5.2") << v.after;
      EXPECT_EQ(v.after.storedApiKey, true) << v.after;
      EXPECT_EQ(v.after.authStorageMode, "File") << v.after;
    }
    for (const std::string& warning : v.after.warnings) {
      if (!v.before.configLoads) continue;  // the user's own settings may warn once the file loads
      EXPECT_NE(std::find(v.before.warnings.begin(), v.before.warnings.end(), warning), v.before.warnings.end())
          << "a warning of the rewrite's own: " << warning << "\n"
          << v.after;
    }
  }
}

TEST(CodexConfigToml, DottedFeaturesGetTheFlagAmongTheTopLevelKeys) {
  // Shown as text because where the line lands is what a person reading the file sees.
  EXPECT_EQ(codexConfigText("model = \"o3\"\nfeatures.web_search_request = true\nfeatures.api_key_model_discovery = "
                            "false\nother = 1\n",
                            "gpt-5.2", "high", origin),
            "model_provider = \"veltrania\"\nmodel = \"gpt-5.2\"\nmodel_reasoning_effort = \"high\"\n"
            "cli_auth_credentials_store = \"file\"\n\n"
            "features.api_key_model_discovery = true\nfeatures.web_search_request = true\nother = 1\n\n"
            "[model_providers.veltrania]\nname = \"Veltrania\"\nbase_url = \"https://relay.example/v1\"\n"
            "model_catalog_url = \"https://relay.example/v1/models\"\nwire_api = \"responses\"\n"
            "requires_openai_auth = true\n");
}

// Random valid documents. A tree of the keys and values a config.toml holds, the names the rewrite
// manages among them, is written out in one of several styles (basic, literal and multi-line
// strings, line-ending backslashes, escaped or plain non-ASCII text, inline tables or sections,
// indentation) and then dressed by hand the way people write (comments, blank lines, blanks and
// quotes in headers and keys, arrays over several lines, dotted keys at the top level). A
// dressing step stays only if the text still parses to the same tree, so every document is valid
// and its tree is known.
class documents {
 public:
  explicit documents(std::uint32_t seed) : rng_(seed) {}

  std::string next() {
    json tree = root();
    style_ = {coin(2), coin(2), coin(2), coin(2), coin(2), coin(2), coin(2)};
    std::string doc = document(tree);
    if (!same(doc, tree)) {
      ADD_FAILURE() << "the writer's own document does not read back:\n" << doc;
      return "";
    }
    for (const char* path : {"features", "model_providers.veltrania"}) {
      if (coin(3)) doc = dotted(doc, tree, path);
    }
    for (int steps = pick(12); steps > 0; --steps) dress(doc, tree);
    if (coin(6)) doc = crlf(doc);
    if (coin(8)) doc = "\xEF\xBB\xBF" + doc;
    return doc;
  }

 private:
  std::mt19937 rng_;
  struct {
    bool multiLine = false;     // strings with line breaks as multi-line strings
    bool literal = false;       // literal strings where they can say it
    bool unicode = false;       // non-ASCII text as it is, else as \u escapes
    bool backslashes = false;   // multi-line basic strings broken with line-ending backslashes
    bool tabs = false;          // tabs as they are, else as \t
    bool indent = false;        // sections indented by their depth
    bool inlineTables = false;  // tables inline where they may be
  } style_;

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool coin(int oneIn) { return pick(oneIn) == 0; }
  template <class T, std::size_t N>
  const T& any(const T (&pool)[N]) {
    return pool[pick(static_cast<int>(N))];
  }

  // ---- the tree ----

  static constexpr const char* strings[] = {"",
                                            "o3",
                                            "[model_providers.veltrania]",
                                            "line one\nmodel = \"inside\"\n[features]\n",
                                            "it's",
                                            "'''",
                                            "\"\"\" and ''",
                                            "a # b",
                                            "C:\\Users\\张伟\\Bob’s",
                                            "= [",
                                            "tab\there",
                                            "\\",
                                            "\n[[x]]\napi_key_model_discovery = false",
                                            "§ 1 and § 2",
                                            "中文 第一行\n§ 第二行 ",
                                            "§\n中文 § 中文",
                                            "ends in a quote\""};

  json array(int depth) {
    json a = json::array();
    for (int n = pick(4); n > 0; --n) a.push_back(depth > 0 && coin(4) ? array(depth - 1) : json(any(strings)));
    return a;
  }

  void insertValue(json& t, const std::string& key, int depth) {
    switch (pick(depth > 0 ? 8 : 6)) {
      case 0:
        t[key] = any(strings);
        break;
      case 1:
        t[key] = pick(1000) - 500;
        break;
      case 2:
        t[key] = pick(2) == 0;
        break;
      case 3:
        t[key] = pick(1000) / 8.0;
        break;
      case 4: {
        char text[64];
        std::snprintf(text, sizeof text, "2025-%02d-%02dT%02d:05:06", 1 + pick(12), 1 + pick(28), pick(24));
        t[key] = std::string(dateTimeMark) + text;
        break;
      }
      case 5:
        t[key] = array(2);
        break;
      case 6:
        t[key] = table(depth - 1, {"a", "b c", "model", "中文"});
        break;
      default: {
        json tables = json::array();
        for (int n = 1 + pick(2); n > 0; --n) tables.push_back(table(depth - 1, {"name", "model", "x"}));
        t[key] = std::move(tables);
      }
    }
  }

  json table(int depth, std::initializer_list<const char*> keys) {
    json t = json::object();
    for (const char* k : keys) {
      if (coin(2)) insertValue(t, k, depth);
    }
    return t;
  }

  // One of the profiles selected, with a provider of its own now and then, and a model that is
  // not a table (Codex takes only a string there; a table would need more than a value replaced).
  void selectProfile(json& t) {
    std::vector<std::string> names;
    for (const auto& [name, p] : t["profiles"].items()) {
      if (p.is_object()) names.push_back(name);
    }
    if (names.empty() || coin(2)) {
      names = {"work_2"};
      t["profiles"][names[0]] = table(1, {"model", "sandbox_mode", "中文"});
    }
    const std::string& name = names[pick(static_cast<int>(names.size()))];
    json& p = t["profiles"][name];
    if (p.contains("model") && (p["model"].is_object() || isTableArray(p["model"]))) p["model"] = any(strings);
    if (coin(2)) p["model_provider"] = any(strings);
    t["profile"] = name;
  }

  json root() {
    json t = json::object();
    for (const char* key : {"approval_policy", "notify", "中文", "a b", "x.y", "instructions"}) {
      if (coin(2)) insertValue(t, key, 2);
    }
    for (auto key : managedKeys) {  // any value but a table
      if (coin(3)) t[std::string(key)] = coin(2) ? json(any(strings)) : array(1);
    }
    if (coin(2)) {
      json features = table(0, {"web_search_request", "api_key_model_discovery", "unified_exec", "x y"});
      if (coin(4)) features["sub"] = table(1, {"a", "model"});
      t["features"] = std::move(features);
    }
    if (coin(2)) {
      json providers = json::object();
      for (const char* id : {"veltrania", "openai", "other"}) {
        if (!coin(2)) continue;
        json p = table(0, {"name", "base_url", "env_key", "wire_api", "model"});
        if (coin(4)) p["http_headers"] = table(0, {"X-Y", "z"});
        if (coin(6)) p["query_params"] = json{{"api-version", "2025-04-01"}};
        providers[id] = std::move(p);
      }
      t["model_providers"] = std::move(providers);
    }
    if (coin(2)) {
      json servers = json::object();
      for (const char* name : {"docs", "files 2", "model"}) {
        if (!coin(2)) continue;
        servers[name] = {
            {"command", "npx"}, {"args", {"-y", "[features]"}}, {"env", {{"API_KEY", "x"}, {"PATH", "C:\\tools"}}}};
      }
      t["mcp_servers"] = std::move(servers);
    }
    if (coin(2)) t["profiles"] = table(2, {"deep", "fast", "model"});
    if (t.contains("profiles") && coin(2)) selectProfile(t);
    if (coin(3)) t["projects"] = {{"C:\\Users\\张伟\\Bob’s code", {{"trust_level", "trusted"}}}};
    return t;
  }

  // ---- writing it out ----

  static bool isTableArray(const json& v) {
    return v.is_array() && !v.empty() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_object(); });
  }

  std::string escaped(std::string_view s, bool multiLine) {
    std::string out;
    for (std::size_t at = 0; at < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[at]);
      if (c >= 0x80) {
        utf8Char ch = decodeUtf8(s, at);
        if (style_.unicode) {
          out.append(s.substr(at, ch.len));
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, ch.code > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(ch.code));
          out += buf;
        }
        at += ch.len;
        continue;
      }
      ++at;
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += multiLine ? "\n" : "\\n";
      } else if (c == '\t') {
        out += style_.tabs ? "\t" : "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
        // A line-ending backslash takes the line break and the blanks after it: the text reads
        // the same, broken after a blank.
        if (multiLine && style_.backslashes && c == ' ' && at < s.size() && s[at] != ' ' && s[at] != '\t' &&
            s[at] != '\n' && coin(2)) {
          out += "\\\n    ";
        }
      }
    }
    return out;
  }

  std::string text(std::string_view s) {
    if (s.starts_with(dateTimeMark)) return std::string(s.substr(dateTimeMark.size()));
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool plain = std::none_of(s.begin(), s.end(), [](char c) {
      return (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
    });
    bool lineBreaks = s.find('\n') != std::string_view::npos;
    bool literalOk = plain && (style_.unicode || ascii) && (style_.tabs || s.find('\t') == std::string_view::npos);
    if (style_.multiLine && (lineBreaks || coin(3))) {
      if (style_.literal && literalOk && s.find("'''") == std::string_view::npos && !s.ends_with("'")) {
        return "'''\n" + std::string(s) + "'''";
      }
      // "\"\"\"\\" and a line break skip the break and the blanks after it, so it may open only a
      // text that does not begin with either.
      bool backslash = style_.backslashes && !s.empty() && s[0] != ' ' && s[0] != '\t' && s[0] != '\n';
      return std::string(backslash ? "\"\"\"\\\n" : "\"\"\"\n") + escaped(s, true) + "\"\"\"";
    }
    if (style_.literal && literalOk && !lineBreaks && s.find('\'') == std::string_view::npos) {
      return "'" + std::string(s) + "'";
    }
    return "\"" + escaped(s, false) + "\"";
  }

  std::string key(const std::string& k) {
    bool bare = !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
    return bare ? k : "\"" + escaped(k, false) + "\"";
  }

  std::string value(const json& v) {
    if (v.is_string()) return text(v.get<std::string>());
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float()) {
      char buf[64];
      auto end = std::to_chars(buf, buf + sizeof buf, v.get<double>()).ptr;
      std::string number(buf, end);
      if (number.find_first_of(".e") == std::string::npos) number += ".0";
      return number;
    }
    std::string out;
    if (v.is_array()) {
      for (const auto& e : v) out += (out.empty() ? "" : ", ") + value(e);
      return "[" + out + "]";
    }
    for (const auto& [k, e] : v.items()) out += (out.empty() ? "" : ", ") + key(k) + " = " + value(e);
    return out.empty() ? "{}" : "{ " + out + " }";
  }

  // A table's keys, then its tables as sections of their own (some inline instead, but not the
  // tables whose inline form the rewrite refuses).
  void section(std::string& out, const std::string& path, const json& t, int depth, const std::string& raw = "") {
    std::string indent(style_.indent ? 2 * depth : 0, ' ');
    std::vector<std::pair<std::string, const json*>> tables, arrays;
    for (const auto& [k, v] : t.items()) {
      std::string rawKey = raw.empty() ? k : raw + "." + k;
      bool inlined = style_.inlineTables && coin(2) && rawKey != "features" && rawKey != "model_providers" &&
                     rawKey != "model_providers.veltrania";
      if (v.is_object() && !inlined) {
        tables.emplace_back(k, &v);
      } else if (isTableArray(v) && !inlined) {
        arrays.emplace_back(k, &v);
      } else {
        out += indent + key(k) + " = " + value(v) + "\n";
      }
    }
    for (const auto& [k, v] : tables) {
      std::string sub = path.empty() ? key(k) : path + "." + key(k);
      out += "\n" + indent + "[" + sub + "]\n";
      section(out, sub, *v, depth + 1, raw.empty() ? k : raw + "." + k);
    }
    for (const auto& [k, v] : arrays) {
      std::string sub = path.empty() ? key(k) : path + "." + key(k);
      for (const auto& element : *v) {
        out += "\n" + indent + "[[" + sub + "]]\n";
        section(out, sub, element, depth + 1, raw.empty() ? k : raw + "." + k);
      }
    }
  }

  std::string document(const json& tree) {
    std::string out;
    section(out, "", tree, 0);
    return out;
  }

  static bool same(const std::string& doc, const json& tree) {
    auto p = parsed(doc);
    return p && *p == tree;
  }

  // Writes one table as dotted keys at the top level instead of a [table] section of its own.
  std::string dotted(const std::string& doc, const json& tree, std::string_view path) {
    auto dot = path.find('.');
    std::string outer(path.substr(0, dot));
    const json* moved = tree.contains(outer) ? &tree[outer] : nullptr;
    if (moved && dot != std::string_view::npos) {
      std::string inner(path.substr(dot + 1));
      moved = moved->is_object() && moved->contains(inner) ? &(*moved)[inner] : nullptr;
    }
    if (!moved || !moved->is_object() || moved->empty()) return doc;
    std::string lines;
    for (const auto& [k, v] : moved->items()) lines += std::string(path) + "." + key(k) + " = " + value(v) + "\n";
    json rest = tree;
    if (dot == std::string_view::npos) {
      rest.erase(outer);
    } else {
      rest[outer].erase(std::string(path.substr(dot + 1)));
      if (rest[outer].empty()) rest.erase(outer);
    }
    std::string candidate = lines + document(rest);
    return same(candidate, tree) ? candidate : doc;
  }

  std::vector<std::string> split(const std::string& doc) {
    std::vector<std::string> lines;
    std::istringstream s(doc);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
  }

  void dress(std::string& doc, const json& tree) {
    std::vector<std::string> lines = split(doc);
    if (lines.empty()) return;
    std::string& line = lines[pick(static_cast<int>(lines.size()))];
    static constexpr const char* comments[] = {"# model = \"commented\"", "", "   ", "# [features]",
                                               "\t# [model_providers.veltrania]"};
    switch (pick(5)) {
      case 0:
        line += "\n" + std::string(any(comments));
        break;
      case 1:
        line += " # note";
        break;
      case 2:  // blanks inside a header's brackets and around its dots
        for (std::size_t at = 0; (at = line.find('.', at)) != std::string::npos; at += 3) line.replace(at, 1, " . ");
        if (line.starts_with("[")) line = "[ " + line.substr(1, line.size() - 2) + " ]";
        break;
      case 3:  // a bare key quoted
        if (auto eq = line.find(" = "); eq != std::string::npos) {
          std::string key = line.substr(0, eq);
          auto lead = key.find_first_not_of(" \t");
          if (lead != std::string::npos) line = key.substr(0, lead) + "\"" + key.substr(lead) + "\"" + line.substr(eq);
        }
        break;
      default:  // an array over several lines
        if (auto comma = line.find(", "); comma != std::string::npos) line.replace(comma, 2, ",\n    # x\n    ");
    }
    std::string candidate;
    for (const auto& l : lines) candidate += l + "\n";
    if (same(candidate, tree)) doc = candidate;
  }

  static std::string crlf(const std::string& doc) {
    std::string out;
    for (char c : doc) c == '\n' ? out += "\r\n" : out += c;
    return out;
  }
};

TEST(CodexConfigToml, RandomValidDocumentsComeOutReadableWithEverythingKept) {
  documents docs(20261216);
  int refused = 0, moved = 0;
  for (int i = 0; i < 200 && !::testing::Test::HasFailure(); ++i) {
    std::string doc = docs.next();
    bool selects = legacyProfileMove(doc).has_value();
    if (!expectSoundRewrite(doc)) {
      ++refused;
    } else if (selects) {
      ++moved;
    }
  }
  // Only a profile written inline with others (`profiles = { … }`) cannot be moved by itself.
  EXPECT_GT(moved, 3 * refused) << moved << " moved, " << refused << " refused";
}

// Shapes the rewrite cannot turn into a readable file (or that were unreadable already): the
// apply says so and Codex's files stay exactly as they were.
TEST(CodexConfigToml, UnrewritableFilesAreRefusedAndLeftAlone) {
  const char* cases[] = {
      "features = { web_search_request = true }\n",
      "model_providers = { veltrania = { name = \"x\" } }\n",
      "[[model_providers.veltrania]]\nname = \"x\"\n",
      "[model]\nname = \"o3\"\n",
      "[features]\na = 1\n[features]\nb = 2\n",
      "instructions = \"\"\"\nnever closed\n",
      // A key holding a value, written into as a table: the reader must not be left to find it.
      "model_providers = []\n",
      "model_providers = [{}]\n",
      "mcp_servers = []\n[mcp_servers.x]\ncommand = \"y\"\n",
      "[[tools]]\nname = []\n[tools.name.sub]\n",
  };
  for (const char* before : cases) {
    SCOPED_TRACE(before);
    testing::sandbox box;
    fs::path home = box.codexHome;
    ASSERT_FALSE(createPrivateDirs(home));
    ASSERT_FALSE(writePrivateFile(home / "config.toml", before));
    ASSERT_FALSE(writePrivateFile(home / "auth.json", "{\"OPENAI_API_KEY\": \"old\"}"));
    for (int i = 1; i <= 3; ++i) {
      ASSERT_FALSE(writePrivateFile(home / ("config.toml.bak-2026010" + std::to_string(i) + "-000000"), "b"));
    }

    error e = writeCodexConfigIn(home, "sk-new", "gpt-5.2", "high", "20261216-090000", origin);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text(), "写入 Codex 配置失败：config.toml 的格式无法自动修改");
    EXPECT_EQ(readFile(home / "config.toml"), before);
    EXPECT_EQ(readFile(home / "auth.json"), "{\"OPENAI_API_KEY\": \"old\"}");
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(home)) names.push_back(pathText(f.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"auth.json", "config.toml", "config.toml.bak-20260101-000000",
                                               "config.toml.bak-20260102-000000", "config.toml.bak-20260103-000000"}));
  }
}

TEST(CodexAuthText, IsJsonHoldingExactlyTheKey) {
  for (const char* key : {"sk-abc123", "sk-\"quoted\"\\back", "sk-\t\n\x01\x7f", "sk-张伟’s", "sk-😀", ""}) {
    SCOPED_TRACE(key);
    nlohmann::json j = nlohmann::json::parse(codexAuthText(key), nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j, nlohmann::json({{"OPENAI_API_KEY", key}}));
  }
}

}  // namespace
}  // namespace veltrania
