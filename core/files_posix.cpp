#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"

namespace veltrania {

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
      int code = errno;
      close(fd);
      return fileError("无法写入", p, static_cast<unsigned long>(code));
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (close(fd) != 0) return fileError("无法写入", p, static_cast<unsigned long>(errno));
  return {};
}

error replaceFile(const fs::path& p, std::string_view bytes, const std::function<void()>&) {
  fs::path tmp = temporaryBeside(p);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fileError("无法写入", p, static_cast<unsigned long>(errno));
  int code = 0;
  for (std::size_t done = 0; done < bytes.size() && code == 0;) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote >= 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (errno != EINTR) {
      code = errno;
    }
  }
  if (code == 0 && fsync(fd) != 0) code = errno;
  if (close(fd) != 0 && code == 0) code = errno;
  // Only Windows refuses to rename over a file someone holds open; here one try is the answer.
  if (code == 0 && rename(tmp.c_str(), p.c_str()) != 0) code = errno;
  if (code != 0) {
    unlink(tmp.c_str());
    return fileError("无法写入", p, static_cast<unsigned long>(code));
  }
  return {};
}

}  // namespace veltrania
