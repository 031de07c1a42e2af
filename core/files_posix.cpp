/*
 * POSIX versions of the file primitives: reading a whole file, writing an owner-only file,
 * renaming, an incremental writer and a whole-file replace. Every read and write loop retries a
 * call interrupted by a signal (EINTR) and continues until all bytes have moved, because read and
 * write may transfer fewer bytes than asked. Failures become fileError with the path and the errno
 * value. replaceFile first follows symbolic links to the real file. It then writes and flushes a
 * fresh temporary beside that file and renames it over the file, so the link survives and the file
 * holds either the old bytes or the new ones.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/files.h"

namespace veltrania {

// Reads in 64 KiB chunks until read returns 0 at end of file. Any other failure gives nullopt, so
// an empty file yields an empty string, not nullopt.
std::optional<std::string> readFile(const fs::path& p) {
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    data.append(buf, static_cast<std::size_t>(got));
  }
  close(fd);
  return data;
}

error writePrivateFile(const fs::path& p, std::string_view bytes) {
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fileError("无法写入", p, static_cast<unsigned long>(errno));
  // An existing file keeps its mode through O_TRUNC; make it private before the bytes go in.
  fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      // errno is saved before close, which may change it.
      int code = errno;
      close(fd);
      return fileError("无法写入", p, static_cast<unsigned long>(code));
    }
    done += static_cast<std::size_t>(wrote);
  }
  // A failing close is reported as a failed write, not as success.
  if (close(fd) != 0) return fileError("无法写入", p, static_cast<unsigned long>(errno));
  return {};
}

error moveReplacing(const fs::path& from, const fs::path& to, const std::function<void()>&) {
  // Only Windows refuses to rename over a file someone holds open; here one try is the answer.
  if (rename(from.c_str(), to.c_str()) != 0) return fileError("无法写入", to, static_cast<unsigned long>(errno));
  return {};
}

namespace {

// Owns one descriptor. close() swaps fd_ to -1 before closing, so a second close, including the
// destructor's, returns at once and the descriptor is closed only once.
class posixFile final : public fileWriter {
 public:
  posixFile(int fd, fs::path p) : fd_(fd), p_(std::move(p)) {}
  ~posixFile() override { close(); }
  error write(std::string_view bytes) override {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return fileError("无法写入", p_, static_cast<unsigned long>(errno));
      done += static_cast<std::size_t>(wrote);
    }
    return {};
  }
  error close() override {
    if (fd_ < 0) return {};
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fileError("无法写入", p_, static_cast<unsigned long>(errno));
    return {};
  }

 private:
  int fd_;
  fs::path p_;
};

}  // namespace

openedFile openForWriting(const fs::path& p, bool truncate) {
  // Without truncation the file opens with O_APPEND, so each write lands at the current end of the
  // file.
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0600);
  if (fd < 0) return {nullptr, fileError("无法写入", p, static_cast<unsigned long>(errno))};
  return {std::make_unique<posixFile>(fd, p), {}};
}

namespace {

// The file that `p` names once symbolic links are followed (it may not exist yet); none for a
// loop of links.
std::optional<fs::path> linkTarget(fs::path p) {
  // At most 40 hops; a longer chain or a cycle such as a→b→a gives nullopt. A relative target
  // resolves against the link's own folder: the link /d/cfg pointing to ../x becomes /d/../x.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // A path that is not a link, or cannot be inspected, is the final target, even when nothing
    // exists there yet.
    if (!fs::is_symlink(p, ec)) return p;
    fs::path to = fs::read_symlink(p, ec);
    if (ec) return p;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return std::nullopt;
}

}  // namespace

error replaceFile(const fs::path& link, std::string_view bytes, const std::function<void()>&) {
  std::optional<fs::path> target = linkTarget(link);
  if (!target) return fileError("无法写入", link, ELOOP);
  const fs::path& p = *target;
  fs::path tmp = temporaryBeside(p);
  // O_EXCL fails when the temporary name already exists, so an existing file there is never
  // reused.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fileError("无法写入", link, static_cast<unsigned long>(errno));
  int code = 0;
  // The first error other than EINTR stops the loop; EINTR retries the same write.
  for (std::size_t done = 0; done < bytes.size() && code == 0;) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote >= 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (errno != EINTR) {
      code = errno;
    }
  }
  // The bytes are flushed before the rename, so the name never points at content still in flight.
  // Any step that fails skips the later ones.
  if (code == 0 && fsync(fd) != 0) code = errno;
  if (close(fd) != 0 && code == 0) code = errno;
  // Only Windows refuses to rename over a file someone holds open; here one try is the answer.
  if (code == 0 && rename(tmp.c_str(), p.c_str()) != 0) code = errno;
  if (code != 0) {
    // On any failure the temporary is removed and the target keeps its old bytes. The error names
    // the path the caller passed, not the resolved one.
    unlink(tmp.c_str());
    return fileError("无法写入", link, static_cast<unsigned long>(code));
  }
  return {};
}

}  // namespace veltrania
