// Files and folders the helper reads and writes. Paths are std::filesystem paths made from
// UTF-8 text (wide on Windows), so profiles such as C:\Users\张伟 work.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace veltrania {

namespace fs = std::filesystem;

fs::path pathOf(std::string_view utf8);
std::string pathText(const fs::path& p);

// The whole file, or none when it cannot be read.
std::optional<std::string> readFile(const fs::path& p);
// Creates or truncates the file with owner read and write only (0600) where the platform has
// modes, then writes the bytes.
error writePrivateFile(const fs::path& p, std::string_view bytes);
// Replaces the file's whole content so that a crash or power cut never leaves it torn: the bytes
// go to a private temporary file in the same folder, which is flushed and renamed over the old
// one. A rename that antivirus or the indexer blocks for a moment (sharing violation, access
// denied) is tried again for about two seconds; `pause` waits between tries. A symbolic link
// stays a link (a dotfile kept elsewhere): its target is what is replaced, the same way, in the
// target's own folder.
error replaceFile(const fs::path& p, std::string_view bytes);
error replaceFile(const fs::path& p, std::string_view bytes, const std::function<void()>& pause);
// Moves a file over another one, trying again (up to 20 times, `pause` between tries) while
// antivirus or the indexer holds one of them.
error moveReplacing(const fs::path& from, const fs::path& to, const std::function<void()>& pause);

// A file being written piece by piece (a download).
class fileWriter {
 public:
  virtual ~fileWriter() = default;
  virtual error write(std::string_view bytes) = 0;
  virtual error close() = 0;
};
struct openedFile {
  std::unique_ptr<fileWriter> file;
  error err;
};
// Opens for writing, creating it private if missing; emptied, or positioned at its end.
openedFile openForWriting(const fs::path& p, bool truncate);

// Creates the folder and its missing parents, owner-only (0700) where the platform has modes.
error createPrivateDirs(const fs::path& p);
// Deletes a file; false when it could not (a missing file included).
bool removeFile(const fs::path& p);

// Message texts shared by the file operations.
error fileError(std::string_view action, const fs::path& p, unsigned long code);

}  // namespace veltrania

namespace veltrania {
// A fresh name for a temporary file in the same folder as `p`.
fs::path temporaryBeside(const fs::path& p);
}  // namespace veltrania
