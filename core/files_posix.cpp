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

}  // namespace veltrania
