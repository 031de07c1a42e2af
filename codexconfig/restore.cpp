#include "codexconfig/restore.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "codexconfig/config.h"
#include "codexconfig/config_reader.h"
#include "codexconfig/probe.h"

namespace veltrania {

using json = nlohmann::json;

namespace {

constexpr std::string_view configName = "config.toml";
constexpr std::string_view authName = "auth.json";
// The restore id that names the original rather than a stamp.
constexpr std::string_view originalId = "original";

// YYYYMMDD-HHMMSS, digits where digits belong: a backup's stamp, and nothing that could lead a
// path elsewhere.
bool isStamp(std::string_view s) {
  // Fifteen characters with '-' at index 8 and digits everywhere else, so no separator or dot can
  // reach a path built from it.
  if (s.size() != 15 || s[8] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i != 8 && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

// "<name>.config.toml" of a profile moved out of config.toml, a name that stays in Codex's home.
bool isProfileFile(std::string_view file) {
  constexpr std::string_view tail = ".config.toml";
  // Rebuilding the name from its stem with profileFileName must give back the same text; a name
  // that profileFileName would change is refused.
  return file.ends_with(tail) && profileFileName(file.substr(0, file.size() - tail.size())) == file;
}

// The profile files backed up under `stamp`: "<name>.config.toml.bak-<stamp>".
std::vector<std::string> profileBackups(const fs::path& home, std::string_view stamp) {
  std::vector<std::string> files;
  std::string suffix = ".bak-" + std::string(stamp);
  std::error_code ec;
  // A scan error ends the loop quietly, so a home that cannot be listed yields no files.
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = pathText(it->path().filename());
    if (!name.ends_with(suffix)) continue;
    std::string file = name.substr(0, name.size() - suffix.size());
    if (file != configName && isProfileFile(file)) files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool isThere(const fs::path& p) {
  std::error_code ec;
  // symlink_status counts a dangling link as there; an error counts as not there.
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// A file's bytes; none when it is not there. `err` is set when it is there and cannot be read.
std::optional<std::string> readIfThere(const fs::path& p, error& err) {
  // Absence and unreadability both give nullopt, so callers tell them apart by `err` alone.
  if (!isThere(p)) return std::nullopt;
  std::optional<std::string> text = readFile(p);
  if (!text) err = error::make("无法读取 " + pathText(p) + "，它可能正被其他程序占用");
  return text;
}

struct keptRecord {
  bool config = false, auth = false;
  // Profile files the first apply created (moving a legacy profile out): the original had none.
  std::vector<std::string> absent;
};

// The record counts only when both file flags are booleans; entries of "absent" that are not
// profile file names are dropped.
std::optional<keptRecord> readKept(const fs::path& home) {
  std::optional<std::string> text = readFile(home / pathOf(originalFolder) / "kept.json");
  if (!text) return std::nullopt;
  json j = json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto flag = [&](std::string_view key) -> std::optional<bool> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  std::optional<bool> config = flag(configName), auth = flag(authName);
  if (!config || !auth) return std::nullopt;
  keptRecord kept{*config, *auth};
  if (auto absent = j.find("absent"); absent != j.end() && absent->is_array()) {
    for (const json& name : *absent) {
      if (name.is_string() && isProfileFile(name.get<std::string>())) kept.absent.push_back(name.get<std::string>());
    }
  }
  return kept;
}

// The stamps of the backups of either file in `home`, newest first, each once.
std::vector<std::string> backupStamps(const fs::path& home) {
  std::vector<std::string> stamps;
  std::error_code ec;
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = pathText(it->path().filename());
    for (std::string_view file : {configName, authName}) {
      std::string prefix = std::string(file) + ".bak-";
      if (name.starts_with(prefix) && isStamp(std::string_view(name).substr(prefix.size()))) {
        stamps.push_back(name.substr(prefix.size()));
      }
    }
  }
  // Stamps sort as text in time order, so a descending sort puts the newest first and makes
  // repeats adjacent for unique; a stamp backed up for both files appears once.
  std::sort(stamps.begin(), stamps.end(), std::greater<>());
  stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
  return stamps;
}

// The top-level provider and model of a config.toml.
void readPointing(std::string_view text, restorePoint& p) {
  std::optional<toml::value> doc;
  try {
    doc = readConfigToml(text);
  } catch (...) {
    doc.reset();
  }
  // Text that cannot be read as TOML, or is not a table, marks the point unreadable and leaves
  // provider and model empty.
  if (!doc || !doc->is_table()) {
    p.readable = false;
    return;
  }
  // A missing or non-string key gives "", which restoreLinesOf shows as the default provider or
  // model.
  auto top = [&](const char* key) -> std::string {
    if (!doc->contains(key)) return "";
    const toml::value& v = doc->at(key);
    return v.is_string() ? v.as_string().str : "";
  };
  p.provider = top("model_provider");
  p.model = top("model");
}

// Puts the file into the state `bytes` says (none: not there).
error putFile(const fs::path& p, const std::optional<std::string>& bytes) {
  // nullopt means the file must not exist: a missing file is already right, and one that is there
  // is removed.
  if (bytes) return replaceFile(p, *bytes);
  if (!isThere(p) || removeFile(p)) return {};
  return error::make("无法删除 " + pathText(p) + "，它可能正被其他程序占用");
}

}  // namespace

// Every stamp past the third newest loses its config, auth and profile backups; with five stamps,
// the fourth and fifth go. The original copy is left alone, and failed removals are ignored.
void pruneBackupPairs(const fs::path& home) {
  std::vector<std::string> stamps = backupStamps(home);
  for (std::size_t i = 3; i < stamps.size(); ++i) {
    std::vector<std::string> files = profileBackups(home, stamps[i]);
    files.insert(files.end(), {std::string(configName), std::string(authName)});
    for (const std::string& file : files) {
      fs::path p = home / pathOf(file + ".bak-" + stamps[i]);
      if (isThere(p)) removeFile(p);
    }
  }
}

// The profile files the helper manages: those kept.json lists as originally absent, plus every one
// with a stamped backup in home, sorted and each once.
std::vector<std::string> managedProfileFiles(const fs::path& home) {
  std::vector<std::string> names;
  if (std::optional<keptRecord> kept = readKept(home)) names = kept->absent;
  std::error_code ec;
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = pathText(it->path().filename());
    // rfind takes the last ".bak-", so the name before it may hold ".bak-" itself.
    std::size_t bak = name.rfind(".bak-");
    if (bak == std::string::npos || !isStamp(std::string_view(name).substr(bak + 5))) continue;
    std::string file = name.substr(0, bak);
    if (file != configName && isProfileFile(file)) names.push_back(std::move(file));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Each managed profile file, plus alsoFile, is copied to <name>.bak-<stamp>; one that is not there
// gets an empty backup, which a restore reads back as not there. The first unreadable file or
// failed write ends the loop, and backups already written stay.
error backupProfileFiles(const fs::path& home, std::string_view stamp, std::string_view alsoFile) {
  std::vector<std::string> names = managedProfileFiles(home);
  if (!alsoFile.empty() && std::find(names.begin(), names.end(), alsoFile) == names.end()) {
    names.emplace_back(alsoFile);
  }
  error unreadable;
  for (const std::string& name : names) {
    std::optional<std::string> bytes = readIfThere(home / pathOf(name), unreadable);
    if (unreadable) return unreadable;
    if (error e = writePrivateFile(home / pathOf(name + ".bak-" + std::string(stamp)), bytes.value_or(""))) return e;
  }
  return {};
}

// Saves the state before the relay once. When a record exists, this only adds a new createdProfile
// to its absent list. Without a record, nothing is saved when any stamped backup exists or
// config.toml already holds the relay's provider table.
void keepOriginal(const fs::path& home, std::string_view stamp, std::string_view createdProfile) {
  fs::path dir = home / pathOf(originalFolder);
  // A profile file a later apply creates was not there originally either.
  if (std::optional<keptRecord> kept = readKept(home)) {
    if (createdProfile.empty() ||
        std::find(kept->absent.begin(), kept->absent.end(), createdProfile) != kept->absent.end()) {
      return;
    }
    // Re-read as raw JSON, so members readKept does not take, such as the stamp, survive the
    // rewrite.
    json record = json::parse(readFile(dir / "kept.json").value_or("{}"), nullptr, false);
    if (!record.is_object()) return;
    if (!record.contains("absent") || !record["absent"].is_array()) record["absent"] = json::array();
    record["absent"].push_back(createdProfile);
    (void)replaceFile(dir / "kept.json", record.dump(2) + "\n");
    return;
  }
  if (!backupStamps(home).empty()) return;
  error unreadable;
  std::optional<std::string> config = readIfThere(home / pathOf(configName), unreadable);
  std::optional<std::string> auth = readIfThere(home / pathOf(authName), unreadable);
  if (unreadable) return;
  if (config && config->find("[model_providers." + std::string(providerId) + "]") != std::string::npos) return;
  // These calls give an error that tests true on failure; any failure returns before kept.json is
  // written, so no record names copies that were not made.
  if (createPrivateDirs(dir)) return;
  if (config && writePrivateFile(dir / pathOf(configName), *config)) return;
  if (auth && writePrivateFile(dir / pathOf(authName), *auth)) return;
  // Written last, recording which of the two files existed and the stamp.
  json record{{configName, config.has_value()}, {authName, auth.has_value()}, {"stamp", stamp}};
  if (!createdProfile.empty()) record["absent"] = json::array({createdProfile});
  (void)replaceFile(dir / "kept.json", record.dump(2) + "\n");
}

std::vector<restorePoint> restorePoints(const fs::path& home) {
  std::vector<restorePoint> points;
  // A point without config.toml stays as it is; a config that cannot be read is marked unreadable,
  // else provider and model are filled in.
  auto describe = [](restorePoint& p, const fs::path& config) {
    if (!p.hasConfig) return;
    std::optional<std::string> text = readFile(config);
    if (!text) {
      p.readable = false;
      return;
    }
    readPointing(*text, p);
  };
  if (std::optional<keptRecord> kept = readKept(home)) {
    // The original comes first, its flags taken from kept.json rather than from the copies.
    restorePoint p{std::string(originalId), true, kept->config, kept->auth};
    describe(p, home / pathOf(originalFolder) / pathOf(configName));
    points.push_back(std::move(p));
  }
  std::vector<std::string> stamps = backupStamps(home);
  for (const std::string& stamp : stamps) {
    fs::path config = home / pathOf(std::string(configName) + ".bak-" + stamp);
    // A stamp's flags say whether each of its backup files is there now.
    restorePoint p{stamp, false, isThere(config), isThere(home / pathOf(std::string(authName) + ".bak-" + stamp))};
    describe(p, config);
    points.push_back(std::move(p));
  }
  return points;
}

error restoreCodexConfigIn(const fs::path& home, std::string_view id, std::string_view stamp) {
  const error gone = error::make("这份备份已不存在，请重新打开还原列表");
  if (!isThere(home)) return error::make("找不到 Codex 的配置文件夹 " + pathText(home));

  // Each file with what it is to hold (none: not there), read whole before anything is touched:
  // config.toml and auth.json, then the profile files moved out of config.toml since.
  struct restored {
    std::string name;
    std::optional<std::string> bytes, now;
    bool profile = false;
  };
  // files[0] and files[1] are config.toml and auth.json; profile files follow.
  std::vector<restored> files = {{std::string(configName)}, {std::string(authName)}};
  error unreadable;
  if (id == originalId) {
    std::optional<keptRecord> kept = readKept(home);
    if (!kept) return error::make("助手没有保存使用中转站之前的配置（Codex 的配置是由旧版本的助手改写的）");
    fs::path dir = home / pathOf(originalFolder);
    // A copy kept.json says exists but is now missing gives `gone`; one that cannot be read falls
    // through to the check on `unreadable` below.
    if (kept->config && !(files[0].bytes = readIfThere(dir / pathOf(configName), unreadable)) && !unreadable) {
      return gone;
    }
    if (kept->auth && !(files[1].bytes = readIfThere(dir / pathOf(authName), unreadable)) && !unreadable) return gone;
    // Profile files that were not there originally are restored as not there, that is, removed.
    for (const std::string& absent : kept->absent) files.push_back({absent, std::nullopt, std::nullopt, true});
  } else {
    if (!isStamp(id)) return gone;
    std::string suffix = ".bak-" + std::string(id);
    fs::path configCopy = home / pathOf(std::string(configName) + suffix);
    fs::path authCopy = home / pathOf(std::string(authName) + suffix);
    // One of the two backups is enough; the other file is then restored as not there.
    if (!isThere(configCopy) && !isThere(authCopy)) return gone;
    files[0].bytes = readIfThere(configCopy, unreadable);
    if (!unreadable) files[1].bytes = readIfThere(authCopy, unreadable);
    // An empty backup of a profile file: there was none.
    for (const std::string& name : profileBackups(home, id)) {
      if (unreadable) break;
      std::optional<std::string> bytes = readIfThere(home / pathOf(name + suffix), unreadable);
      // An empty profile backup stands for a file that did not exist, so it is removed rather than
      // written empty.
      if (bytes && bytes->empty()) bytes.reset();
      files.push_back({name, std::move(bytes), std::nullopt, true});
    }
  }
  if (unreadable) return unreadable;

  // The files as they are now, backed up so that this restore can be undone: config.toml and
  // auth.json, and every profile file the helper has moved a profile into (one that is not there
  // has an empty backup). Without that backup the restore does not go ahead.
  for (restored& f : files) f.now = readIfThere(home / pathOf(f.name), unreadable);
  if (unreadable) return unreadable;
  // The fresh stamp under which the current state is kept.
  std::string suffix = ".bak-" + std::string(stamp);
  for (const restored& f : files) {
    // Profile files are backed up by backupProfileFiles below; a config or auth that is missing or
    // empty gets no backup.
    if (f.profile || !f.now || f.now->empty()) continue;
    if (error e = writePrivateFile(home / pathOf(f.name + suffix), *f.now)) {
      return error::wrap("无法备份现在的配置，没有还原：%w", e);
    }
  }
  // Every managed profile file gets a backup under the new stamp, empty when it is not there, so
  // this restore can be undone from the list.
  if (error e = backupProfileFiles(home, stamp, "")) return error::wrap("无法备份现在的配置，没有还原：%w", e);

  // All or none: should one refuse, those already put back go back to what they held.
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Files are put back in order: config, auth, then profiles. On a failure the loop walks back
    // from i-1 to 0, giving each its current bytes, ignoring errors; the file that failed is not
    // touched again.
    if (error e = putFile(home / pathOf(files[i].name), files[i].bytes)) {
      while (i-- > 0) (void)putFile(home / pathOf(files[i].name), files[i].now);
      return e;
    }
  }
  // Only now: a failed restore keeps the backup it was asked for.
  pruneBackupPairs(home);
  return {};
}

// Restores in Codex's home, stamping the undo backups with backupStamp().
error restoreCodexConfig(std::string_view id) { return restoreCodexConfigIn(codexHome(), id, backupStamp()); }

std::vector<restorePoint> codexRestorePoints() { return restorePoints(codexHome()); }

// Hours sit at 9–10, minutes at 11–12 and seconds at 13–14. Month and day go through number(), so
// a leading zero drops and 05 shows as 5. A stamp that is not valid gives "".
std::string restoreTimeText(std::string_view stamp, std::string_view today, bool seconds) {
  if (!isStamp(stamp)) return "";
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (stamp[i] - '0');
    return v;
  };
  std::string clock = std::string(stamp.substr(9, 2)) + ":" + std::string(stamp.substr(11, 2));
  if (seconds) clock += ":" + std::string(stamp.substr(13, 2));
  // The same day shows 今天 and the clock, the same year drops the year, and any other date, or a
  // `today` that is not a stamp, gives the full form.
  if (isStamp(today) && today.substr(0, 8) == stamp.substr(0, 8)) return "今天 " + clock;
  std::string day = std::to_string(number(4, 2)) + "月" + std::to_string(number(6, 2)) + "日 " + clock;
  if (isStamp(today) && today.substr(0, 4) == stamp.substr(0, 4)) return day;
  return std::to_string(number(0, 4)) + "年" + day;
}

restoreLines restoreLinesOf(const restorePoint& p, std::string_view today, bool seconds) {
  restoreLines out;
  if (p.original) {
    out.title = p.hasConfig ? "使用中转站之前的配置" : "Codex 原本没有配置文件";
  } else {
    out.title = restoreTimeText(p.id, today, seconds);
  }
  if (!p.hasConfig) {
    if (!p.original) out.sub = "没有 config.toml";
  } else if (!p.readable) {
    out.sub = "config.toml 无法读取";
  } else {
    // The relay's id shows its own name and an empty provider shows OpenAI as the default; any
    // other id is shown as it is.
    std::string provider = p.provider == providerId ? "Veltrania 中转站"
                           : p.provider.empty()     ? "OpenAI（默认）"
                                                    : p.provider;
    out.sub = provider + " · " + (p.model.empty() ? "默认模型" : p.model);
  }
  return out;
}

std::vector<restoreLines> restoreListLines(const std::vector<restorePoint>& points, std::string_view today) {
  std::vector<restoreLines> out;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Stamps are sorted, so one in the same minute as this one is next to it.
    auto sameMinute = [&](std::size_t j) {
      return j < points.size() && !points[i].original && !points[j].original &&
             points[i].id.substr(0, 13) == points[j].id.substr(0, 13);
    };
    out.push_back(restoreLinesOf(points[i], today, sameMinute(i + 1) || (i > 0 && sameMinute(i - 1))));
  }
  return out;
}

}  // namespace veltrania
