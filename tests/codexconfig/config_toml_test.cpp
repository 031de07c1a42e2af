// The rewrite read back the way Codex reads it: with a TOML parser. Whatever valid config.toml a
// user has, the result must parse, carry the helper's values and keep everything else as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <toml++/toml.h>

#include "codexconfig/config.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

constexpr std::string_view origin = "https://relay.example";
constexpr std::string_view managedKeys[] = {"model_provider", "model", "model_reasoning_effort",
                                            "disable_response_storage", "model_catalog_json"};

std::optional<toml::table> parsed(std::string_view text) {
  toml::parse_result r = toml::parse(text);
  if (!r) return std::nullopt;
  return std::move(r).table();
}

std::string parseError(std::string_view text) {
  toml::parse_result r = toml::parse(text);
  if (r) return "";
  std::ostringstream s;
  s << r.error();
  return s.str();
}

// The tree without what the rewrite manages: the top-level keys it owns, the discovery flag and
// the helper's provider; tables left empty by that go too.
toml::table unmanaged(toml::table t) {
  for (auto key : managedKeys) t.erase(key);
  const std::pair<const char*, const char*> owned[] = {{"features", "api_key_model_discovery"},
                                                       {"model_providers", "veltrania"}};
  for (auto [outer, inner] : owned) {
    if (toml::table* sub = t[outer].as_table()) {
      sub->erase(inner);
      if (sub->empty()) t.erase(outer);
    }
  }
  return t;
}

// One rewrite of a valid document, judged on its parsed trees.
void expectSoundRewrite(std::string_view before) {
  SCOPED_TRACE("input:\n" + std::string(before));
  std::optional<toml::table> in = parsed(before);
  ASSERT_TRUE(in) << "the input itself is not TOML: " << parseError(before);

  std::string after = codexConfigText(before, "gpt-5.2", "high", origin);
  SCOPED_TRACE("output:\n" + after);
  std::optional<toml::table> out = parsed(after);
  ASSERT_TRUE(out) << parseError(after);
  EXPECT_FALSE(checkCodexConfig(after));

  const toml::table& o = *out;
  EXPECT_EQ(o["model_provider"].value<std::string>(), "veltrania");
  EXPECT_EQ(o["model"].value<std::string>(), "gpt-5.2");
  EXPECT_EQ(o["model_reasoning_effort"].value<std::string>(), "high");
  EXPECT_EQ(o["disable_response_storage"].value<bool>(), true);
  EXPECT_FALSE(o.contains("model_catalog_json"));
  EXPECT_EQ(o["features"]["api_key_model_discovery"].value<bool>(), true);
  const toml::table* provider = o["model_providers"]["veltrania"].as_table();
  ASSERT_TRUE(provider);
  toml::table values;  // its subtables are the user's and stay
  for (auto&& [k, v] : *provider) {
    if (!v.is_table()) values.insert(k, v);
  }
  EXPECT_EQ(values, (toml::table{{"base_url", "https://relay.example/v1"},
                                 {"model_catalog_url", "https://relay.example/v1/models"},
                                 {"name", "Veltrania"},
                                 {"requires_openai_auth", true},
                                 {"wire_api", "responses"}}));

  EXPECT_EQ(unmanaged(o), unmanaged(*in));
  EXPECT_EQ(codexConfigText(after, "gpt-5.2", "high", origin), after) << "not idempotent";
  EXPECT_EQ(codexConfigText(codexConfigText(before, "o3", "low", origin), "gpt-5.2", "high", origin), after);
}

TEST(CodexConfigToml, OrdinaryShapesComeOutReadableWithEverythingKept) {
  struct {
    const char* name;
    std::string before;
  } cases[] = {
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
       "model = \"\"\"\no3\n\"\"\"\nmodel_catalog_json = [\n  \"a\",\n]\nx = 1\n"},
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
      {"arrays of tables", "[[skills]]\nname = \"a\"\n[[skills]]\nname = \"b\"\n[skills.meta]\nx = 1\n"},
      {"provider subtable stays",
       "[model_providers.veltrania]\nname = \"Old\"\n[model_providers.veltrania.http_headers]\nX = \"y\"\n"},
      {"no file", ""},
      {"the helper's own output", codexConfigText("# mine\n[features]\nx = 1\n", "o3", "low", origin)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSoundRewrite(c.before);
  }

  std::string kept = codexConfigText(
      "[model_providers.veltrania]\nname = \"Old\"\n[model_providers.veltrania.http_headers]\nX = \"y\"\n", "m", "e",
      origin);
  EXPECT_EQ(parsed(kept).value()["model_providers"]["veltrania"]["http_headers"]["X"].value<std::string>(), "y");
}

TEST(CodexConfigToml, DottedFeaturesGetTheFlagAmongTheTopLevelKeys) {
  // Shown as text because where the line lands is what a person reading the file sees.
  EXPECT_EQ(codexConfigText("model = \"o3\"\nfeatures.web_search_request = true\nfeatures.api_key_model_discovery = "
                            "false\nother = 1\n",
                            "gpt-5.2", "high", origin),
            "model_provider = \"veltrania\"\nmodel = \"gpt-5.2\"\nmodel_reasoning_effort = \"high\"\n"
            "disable_response_storage = true\n\n"
            "features.api_key_model_discovery = true\nfeatures.web_search_request = true\nother = 1\n\n"
            "[model_providers.veltrania]\nname = \"Veltrania\"\nbase_url = \"https://relay.example/v1\"\n"
            "model_catalog_url = \"https://relay.example/v1/models\"\nwire_api = \"responses\"\n"
            "requires_openai_auth = true\n");
}

// Random valid documents. A tree of the keys and values a config.toml holds, the names the rewrite
// manages among them, is serialised by toml++ in one of its styles and then dressed by hand the
// way people write (comments, blank lines, blanks and quotes in headers and keys, arrays over
// several lines, dotted keys at the top level). A dressing step stays only if the text still
// parses to the same tree, so every document is valid and its tree is known.
class documents {
 public:
  explicit documents(std::uint32_t seed) : rng_(seed) {}

  std::string next() {
    toml::table tree = root();
    std::string doc = serialise(tree);
    // Some styles fail on some values (a literal string with a line break inside an array).
    if (!same(doc, tree)) doc = serialise(tree, toml::format_flags::none);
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

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool coin(int oneIn) { return pick(oneIn) == 0; }
  template <class T, std::size_t N>
  const T& any(const T (&pool)[N]) {
    return pool[pick(static_cast<int>(N))];
  }

  toml::array array(int depth) {
    toml::array a;
    for (int n = pick(4); n > 0; --n) {
      if (depth > 0 && coin(4)) {
        a.push_back(array(depth - 1));
      } else {
        a.push_back(std::string(any(strings)));
      }
    }
    return a;
  }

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
                                            "\n[[x]]\napi_key_model_discovery = false"};

  void insertValue(toml::table& t, const std::string& key, int depth) {
    switch (pick(depth > 0 ? 8 : 6)) {
      case 0:
        t.insert(key, std::string(any(strings)));
        break;
      case 1:
        t.insert(key, pick(1000) - 500);
        break;
      case 2:
        t.insert(key, pick(2) == 0);
        break;
      case 3:
        t.insert(key, pick(1000) / 8.0);
        break;
      case 4:
        t.insert(key, toml::date_time{toml::date{2025, 1 + pick(12), 1 + pick(28)}, toml::time{pick(24), 5, 6}});
        break;
      case 5:
        t.insert(key, array(2));
        break;
      case 6: {
        toml::table inner = table(depth - 1, {"a", "b c", "model", "中文"});
        inner.is_inline(coin(2));
        t.insert(key, std::move(inner));
        break;
      }
      default: {
        toml::array tables;
        for (int n = 1 + pick(2); n > 0; --n) tables.push_back(table(depth - 1, {"name", "model", "x"}));
        t.insert(key, std::move(tables));
      }
    }
  }

  toml::table table(int depth, std::initializer_list<const char*> keys) {
    toml::table t;
    for (const char* k : keys) {
      if (coin(2)) insertValue(t, k, depth);
    }
    return t;
  }

  toml::table root() {
    toml::table t;
    for (const char* key : {"approval_policy", "notify", "中文", "a b", "x.y", "instructions"}) {
      if (coin(2)) insertValue(t, key, 2);
    }
    for (auto key : managedKeys) {  // any value but a table
      if (coin(3)) coin(2) ? t.insert(key, std::string(any(strings))) : t.insert(key, array(1));
    }
    if (coin(2)) {
      toml::table features = table(0, {"web_search_request", "api_key_model_discovery", "unified_exec", "x y"});
      if (coin(4)) features.insert("sub", table(1, {"a", "model"}));
      t.insert("features", std::move(features));
    }
    if (coin(2)) {
      toml::table providers;
      for (const char* id : {"veltrania", "openai", "other"}) {
        if (!coin(2)) continue;
        toml::table p = table(0, {"name", "base_url", "env_key", "wire_api", "model"});
        if (coin(4)) p.insert("http_headers", table(0, {"X-Y", "z"}));
        providers.insert(id, std::move(p));
      }
      t.insert("model_providers", std::move(providers));
    }
    if (coin(2)) {
      toml::table servers;
      for (const char* name : {"docs", "files 2", "model"}) {
        if (!coin(2)) continue;
        toml::table env{{"API_KEY", "x"}, {"PATH", "C:\\tools"}};
        env.is_inline(true);
        servers.insert(name, toml::table{{"command", "npx"}, {"args", toml::array{"-y", "[features]"}}, {"env", env}});
      }
      t.insert("mcp_servers", std::move(servers));
    }
    if (coin(2)) t.insert("profiles", table(2, {"deep", "fast", "model"}));
    if (coin(3)) {
      toml::table projects;
      projects.insert("C:\\Users\\张伟\\Bob’s code", toml::table{{"trust_level", "trusted"}});
      t.insert("projects", std::move(projects));
    }
    return t;
  }

  std::string serialise(const toml::table& t) {
    using f = toml::format_flags;
    f flags = f::none;
    for (f option : {f::allow_multi_line_strings, f::allow_literal_strings, f::allow_unicode_strings, f::indentation,
                     f::allow_real_tabs_in_strings}) {
      if (coin(2)) flags = flags | option;
    }
    return serialise(t, flags);
  }

  static std::string serialise(const toml::table& t, toml::format_flags flags) {
    std::ostringstream s;
    s << toml::toml_formatter(t, flags);
    return s.str() + "\n";
  }

  static bool same(const std::string& doc, const toml::table& tree) {
    auto p = parsed(doc);
    return p && *p == tree;
  }

  // Writes one table as dotted keys at the top level instead of a [table] section of its own.
  std::string dotted(const std::string& doc, const toml::table& tree, std::string_view path) {
    const toml::table* moved = tree.at_path(path).as_table();
    if (!moved || moved->empty()) return doc;
    std::string lines;
    for (auto&& [k, v] : *moved) {
      toml::table one;
      one.insert(k, v);
      lines += std::string(path) + "." + serialise(one);
    }
    toml::table rest = tree;
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) {
      rest.erase(path);
    } else {
      toml::table* parent = rest.at_path(path.substr(0, dot)).as_table();
      parent->erase(path.substr(dot + 1));
      if (parent->empty()) rest.erase(path.substr(0, dot));
    }
    std::string candidate = lines + serialise(rest);
    return same(candidate, tree) ? candidate : doc;
  }

  std::vector<std::string> split(const std::string& doc) {
    std::vector<std::string> lines;
    std::istringstream s(doc);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
  }

  void dress(std::string& doc, const toml::table& tree) {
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
  for (int i = 0; i < 200 && !::testing::Test::HasFailure(); ++i) expectSoundRewrite(docs.next());
}

// Shapes the rewrite cannot turn into a readable file (or that were unreadable already): the
// apply says so and Codex's files stay exactly as they were.
TEST(CodexConfigToml, UnrewritableFilesAreRefusedAndLeftAlone) {
  const char* cases[] = {
      "features = { web_search_request = true }\n",    "model_providers = { veltrania = { name = \"x\" } }\n",
      "[[model_providers.veltrania]]\nname = \"x\"\n", "[model]\nname = \"o3\"\n",
      "[features]\na = 1\n[features]\nb = 2\n",        "instructions = \"\"\"\nnever closed\n",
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
