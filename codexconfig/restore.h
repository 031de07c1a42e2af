// Getting Codex's own configuration back: the files as they were before the helper first wrote
// them (kept for good), and the backups each apply makes. A restore writes config.toml and
// auth.json together, after backing up the current ones, so that a restore can itself be undone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/files.h"

namespace veltrania {

// The folder in Codex's home that holds the original files and the record saying which of them
// existed ("kept.json", written last: without it there is no original).
constexpr std::string_view originalFolder = "veltrania-original";

// Keeps config.toml and auth.json as they are, if the helper has never written them: no original
// kept yet, no backups of an apply, and no relay provider in config.toml (an older version of the
// helper wrote it). `createdProfile` names a profile file the apply is about to create, which the
// original did not have. Failures are ignored: an apply does not fail for want of an original.
void keepOriginal(const fs::path& home, std::string_view stamp, std::string_view createdProfile = {});

// The profile files the helper has moved a profile into ("<name>.config.toml"), as its backups and
// the kept original name them.
std::vector<std::string> managedProfileFiles(const fs::path& home);
// Backs up each of them under `stamp`, and `alsoFile` with them: its bytes, or an empty backup when
// it is not there (restoring that removes it).
error backupProfileFiles(const fs::path& home, std::string_view stamp, std::string_view alsoFile);

// Keeps the backups of the three newest stamps of config.toml and auth.json together in `home`
// and deletes both files of every older stamp, so that no backup loses its other half to pruning
// when only one of the files was there at some rewrite. Names that are not stamps stay.
void pruneBackupPairs(const fs::path& home);

// One state Codex's files can be brought back to.
struct restorePoint {
  std::string id;  // the backups' stamp (YYYYMMDD-HHMMSS), or "original"
  bool original = false;
  bool hasConfig = false;  // a config.toml to bring back; false: there was none
  bool hasAuth = false;
  // What the config.toml points at: its top-level model_provider and model; empty when it does
  // not say. `readable`: false when the file is there and does not read as TOML.
  std::string provider, model;
  bool readable = true;
};

// The original first (when kept), then the backups, newest first.
std::vector<restorePoint> restorePoints(const fs::path& home);

// Brings both files back to `id` (a stamp, or "original"): both or neither, with the profile files
// an apply moved out of config.toml since. The current files are backed up first under `stamp`,
// and the backups pruned to three. A file that was not there is removed, so restoring an original
// without config.toml leaves none behind.
error restoreCodexConfigIn(const fs::path& home, std::string_view id, std::string_view stamp);
error restoreCodexConfig(std::string_view id);
std::vector<restorePoint> codexRestorePoints();

// A stamp as the list shows it, in local time: "今天 14:03", "12月15日 09:41", and the year too
// when it is not this year's; empty when it is not a stamp. `today` is a stamp of now.
std::string restoreTimeText(std::string_view stamp, std::string_view today, bool seconds = false);

// A point as the list shows it: when it was made (the original by name), and where it points
// Codex, the provider and model as the file names them.
struct restoreLines {
  std::string title, sub;
};
restoreLines restoreLinesOf(const restorePoint& p, std::string_view today, bool seconds = false);
// The whole list's lines: times with seconds where two backups fall in one minute.
std::vector<restoreLines> restoreListLines(const std::vector<restorePoint>& points, std::string_view today);

}  // namespace veltrania
