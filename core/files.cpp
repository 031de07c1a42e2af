/*
 * Converts between paths and UTF-8 text, creates owner-only folders, names temporary files, and
 * builds file messages; the default pause for replaceFile is a 100 millisecond sleep between
 * tries.
 */
#include "core/files.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace veltrania {

fs::path pathOf(std::string_view utf8) {
  // Going through u8string makes the bytes read as UTF-8 rather than in the locale's code page.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathText(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

error createPrivateDirs(const fs::path& p) {
  if (p.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(p, ec)) return {};
  // The parent_path check stops the recursion at a root, whose parent is itself.
  if (p.has_parent_path() && p.parent_path() != p) {
    if (error e = createPrivateDirs(p.parent_path())) return e;
  }
  // Only the error-code forms: a symlink loop or an over-long path makes the others throw, and
  // this runs on the status poll's thread.
  if (!fs::create_directory(p, ec)) {
    // create_directory also returns false when the folder appears meanwhile, so it is checked
    // again before reporting a failure.
    std::error_code again;
    if (!fs::is_directory(p, again)) {
      return error::make("无法创建文件夹 " + pathText(p) + "：" + (ec ? ec : again).message());
    }
  }
#ifndef _WIN32
  // A failure to set the mode is ignored.
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
#endif
  return {};
}

error replaceFile(const fs::path& p, std::string_view bytes) {
  return replaceFile(p, bytes, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
}

fs::path temporaryBeside(const fs::path& p) {
  // The steady clock's count together with the shared counter keeps names within this process
  // apart, even when two calls fall in the same tick.
  static std::atomic<unsigned> counter = 0;
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return p.parent_path() / pathOf("." + pathText(p.filename()) + ".tmp-" + std::to_string(stamp) + "-" +
                                  std::to_string(counter++));
}

bool removeFile(const fs::path& p) {
  std::error_code ec;
  return fs::remove(p, ec);
}

error fileError(std::string_view action, const fs::path& p, unsigned long code) {
  std::string text = std::string(action) + " " + pathText(p);
  if (std::string why = systemMessage(code); !why.empty()) text += "：" + why;
  return error::make(text);
}

}  // namespace veltrania
