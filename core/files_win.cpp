/*
 * Windows versions of the same file primitives, built on CreateFileW handles. Writes go out in
 * chunks of at most 2^30 bytes, since WriteFile takes a 32-bit length. replaceFile resolves a
 * symbolic link to its final path, writes and flushes a new temporary with writeFresh, then moves
 * it over the target with moveReplacing. moveReplacing retries a bounded number of times while
 * another process holds the target, calling the caller's pause between tries. Errors carry
 * GetLastError codes.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "core/files.h"

namespace veltrania {

std::optional<std::string> readFile(const fs::path& p) {
  // Full sharing lets the file be read even while another process has it open for writing or
  // deleting.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string data;
  char buf[64 * 1024];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    // A successful ReadFile with got == 0 marks end of file. A failure discards everything read so
    // far.
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    data.append(buf, got);
  }
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return data;
}

error writePrivateFile(const fs::path& p, std::string_view bytes) {
  // Share mode 0 keeps other processes from opening the file during the write. CREATE_ALWAYS
  // empties an existing file.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fileError("无法写入", p, GetLastError());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // With 3 GiB left the loop writes 1 GiB three times. The min keeps the cast to DWORD from
    // cutting the length.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(h);
      return fileError("无法写入", p, code);
    }
    done += wrote;
  }
  if (!CloseHandle(h)) return fileError("无法写入", p, GetLastError());
  return {};
}

namespace {

// Writes and flushes a new private file; it must not exist yet.
error writeFresh(const fs::path& p, std::string_view bytes) {
  // CREATE_NEW fails when the name already exists.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fileError("无法写入", p, GetLastError());
  std::size_t done = 0;
  DWORD code = ERROR_SUCCESS;
  while (done < bytes.size() && code == ERROR_SUCCESS) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr)) {
      done += wrote;
    } else {
      code = GetLastError();
    }
  }
  // The content is flushed to disk before it is moved into place. Any failure, even at close,
  // deletes the partial file.
  if (code == ERROR_SUCCESS && !FlushFileBuffers(h)) code = GetLastError();
  if (!CloseHandle(h) && code == ERROR_SUCCESS) code = GetLastError();
  if (code != ERROR_SUCCESS) {
    DeleteFileW(p.c_str());
    return fileError("无法写入", p, code);
  }
  return {};
}

}  // namespace

error moveReplacing(const fs::path& from, const fs::path& to, const std::function<void()>& pause) {
  // At most 20 attempts with 19 pauses. Only sharing, access-denied and lock errors count as busy;
  // any other error fails at once. MOVEFILE_WRITE_THROUGH returns only once the move has reached
  // the disk.
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    DWORD code = GetLastError();
    bool busy = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
    if (!busy || attempt == 20) return fileError("无法写入", to, code);
    pause();
  }
}

namespace {

// The file that a symbolic link names: Windows follows the link when the file is opened, and the
// handle knows where it led. Anything else, or a link whose target is missing, stays as it is.
fs::path linkTarget(const fs::path& p) {
  // Only reparse points are opened. Plain files and missing paths come back unchanged without a
  // handle.
  DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return p;
  // Access 0 is enough to ask the handle for its final name.
  HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return p;
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    // The call returns the length written when the buffer was big enough, else the size it needs.
    // So n < size ends the loop; otherwise the buffer grows to n and the call repeats. For a
    // 300-character path the first call returns 301 and the second returns 300. A result of 0
    // falls back to p.
    DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), VOLUME_NAME_DOS);
    if (n == 0) {
      name.clear();
      break;
    }
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(n);
  }
  CloseHandle(h);
  return name.empty() ? p : fs::path(name);
}

}  // namespace

error replaceFile(const fs::path& link, std::string_view bytes, const std::function<void()>& pause) {
  fs::path p = linkTarget(link);
  fs::path tmp = temporaryBeside(p);
  // writeFresh has already deleted its own file on failure, so its error passes straight through.
  if (error e = writeFresh(tmp, bytes)) return e;
  error e = moveReplacing(tmp, p, pause);
  // A failed move removes the temporary; the target stays as it was.
  if (e) DeleteFileW(tmp.c_str());
  return e;
}

namespace {

// close() swaps in INVALID_HANDLE_VALUE before closing, so repeated closes and the destructor's
// close do nothing more.
class winFile final : public fileWriter {
 public:
  winFile(HANDLE h, fs::path p) : h_(h), p_(std::move(p)) {}
  ~winFile() override { close(); }
  error write(std::string_view bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD wrote = 0;
      if (!WriteFile(h_, bytes.data() + done, chunk, &wrote, nullptr)) return fileError("无法写入", p_, GetLastError());
      done += wrote;
    }
    return {};
  }
  error close() override {
    if (h_ == INVALID_HANDLE_VALUE) return {};
    HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
    if (!CloseHandle(h)) return fileError("无法写入", p_, GetLastError());
    return {};
  }

 private:
  HANDLE h_;
  fs::path p_;
};

}  // namespace

openedFile openForWriting(const fs::path& p, bool truncate) {
  // OPEN_ALWAYS creates a missing file and keeps an existing file's content. FILE_SHARE_READ
  // admits other readers but no other writer.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, truncate ? CREATE_ALWAYS : OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {nullptr, fileError("无法写入", p, GetLastError())};
  LARGE_INTEGER zero{};
  // Appending seeks to the end once. Since no other writer can open the file, that position stays
  // the end.
  if (!truncate && !SetFilePointerEx(h, zero, nullptr, FILE_END)) {
    DWORD code = GetLastError();
    CloseHandle(h);
    return {nullptr, fileError("无法写入", p, code)};
  }
  return {std::make_unique<winFile>(h, p), {}};
}

}  // namespace veltrania
