#include "codexconfig/config_reader.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

#include "codexconfig/config_statements.h"

namespace veltrania {

namespace {

// Far beyond any configuration a person writes, and shallow enough for the reader's recursion on
// a thread's stack, and for its time over key paths.
constexpr std::size_t maxNesting = 32;

bool startsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// A key that holds a value (an array, an inline table, a string) and is written into as a table
// later: not TOML, and a shape the reader does not always refuse cleanly (toml11 3.7 crashes on
// `x = []` followed by `[x.y]`), so it is found here first.
bool extendsAValue(const std::vector<tomlStatement>& statements) {
  std::set<std::vector<std::string>> values;
  // Whether the key of a value is a part of `path` that leads into it (or all of it, if orEqual).
  auto inside = [&](const std::vector<std::string>& path, bool orEqual) {
    std::vector<std::string> prefix;
    for (std::size_t n = 0; n < path.size(); ++n) {
      prefix.push_back(path[n]);
      if ((n + 1 < path.size() || orEqual) && values.contains(prefix)) return true;
    }
    return false;
  };
  std::optional<std::vector<std::string>> table = std::vector<std::string>();
  for (const tomlStatement& st : statements) {
    if (st.what == tomlStatement::kind::header) {
      if (st.path.empty()) {
        table.reset();
        continue;
      }
      if (inside(st.path, true)) return true;
      if (st.arrayTable) {
        // A new element of the array: what the last one held is gone.
        for (auto it = values.lower_bound(st.path); it != values.end() && startsWith(*it, st.path);) {
          it = values.erase(it);
        }
      }
      table = st.path;
    } else if (st.what == tomlStatement::kind::key && table) {
      std::vector<std::string> full = *table;
      full.insert(full.end(), st.path.begin(), st.path.end());
      if (inside(full, false)) return true;
      values.insert(std::move(full));
    }
  }
  return false;
}

}  // namespace

std::optional<toml::value> readConfigToml(std::string_view text) noexcept {
  try {
    if (tomlNesting(text) > maxNesting) return std::nullopt;
    auto statements = strictTomlStatements(tomlLines(text));
    if (!statements || extendsAValue(*statements)) return std::nullopt;
    std::istringstream in{std::string(text)};
    return toml::parse(in, "config.toml");
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace veltrania
