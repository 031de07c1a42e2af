#include "installer/download.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "core/datadir.h"
#include "build_settings.h"
#include "core/env.h"
#include "core/state.h"
#include "core/text.h"

namespace veltrania {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t readSize = 262'144;

std::optional<std::int64_t> number(std::string_view s) {
  s = trimSpace(s);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// "bytes 100-199/1000" gives 100.
std::optional<std::int64_t> rangeStart(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string_view h = trimSpace(*header);
  if (!h.starts_with("bytes ")) return std::nullopt;
  h.remove_prefix(6);
  auto dash = h.find('-');
  if (dash == std::string_view::npos || h.find('/') < dash) return std::nullopt;
  return number(h.substr(0, dash));
}

std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    auto semi = list.find(';');
    std::string_view item = trimSpace(list.substr(0, semi));
    if (!item.empty()) out.emplace_back(item);
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return out;
}

}  // namespace

std::vector<std::string> mirrorList() {
#ifndef VELTRANIA_RELEASE
  if (auto v = envVar("VELTRANIA_MIRRORS"); v && !trimSpace(*v).empty()) return splitList(*v);
#endif
  return splitList(VELTRANIA_MIRRORS);
}

void codexInstall::start() {
  {
    std::lock_guard lock(installMu);
    if (installProgress.Phase == "downloading" || installProgress.Phase == "installing") return;
    installProgress = installState();
    installProgress.Phase = "downloading";
  }
  s_.spawn([this] { run(); });
}

void codexInstall::run() {
  const fs::path dest = s_.dataDir() / "Codex-x64.msix";
  error last;
  bool downloaded = false;
  for (std::size_t i = 0; i < s_.mirrors.size() && !downloaded; ++i) {
    setInstall([&](installState& s) {
      s.Mirror = static_cast<int>(i + 1);
      s.Error.clear();
    });
    for (int attempt = 0; attempt < 3 && !downloaded; ++attempt) {
      last = download(s_.mirrors[i], dest);
      downloaded = !last;
    }
  }
  if (!downloaded) {
    setInstall([&](installState& s) {
      s.Phase = "error";
      s.Error = "下载失败：" + last.text();
    });
    return;
  }

  setInstall([](installState& s) { s.Phase = "installing"; });
  installOutcome installed = s_.install(dest);
  if (installed.err) {
    // A file Windows cannot open or whose signature is broken would fail the same way on every
    // retry; without it, the next try downloads a fresh copy.
    if (installed.badPackage) removeFile(dest);
    setInstall([&](installState& s) {
      s.Phase = "error";
      s.Error = installed.err.text();
    });
    return;
  }

  s_.forget();
  detection found = s_.find();
  if (found.pkg) {
    removeFile(dest);
    setInstall([](installState& s) { s.Phase = "done"; });
  } else {
    setInstall([](installState& s) {
      s.Phase = "error";
      s.Error = "安装完成但没有检测到 Codex，请重试";
    });
  }
}

error codexInstall::download(const std::string& url, const fs::path& dest) {
  fs::path part = dest;
  part += ".part";
  std::error_code ec;
  std::int64_t offset = fs::is_regular_file(part, ec) ? static_cast<std::int64_t>(fs::file_size(part, ec)) : 0;
  if (ec) offset = 0;
  if (fs::is_regular_file(dest, ec) && fs::file_size(dest, ec) > 0 && !ec) return {};  // downloaded earlier

  httpRequest req;
  req.url = url;
  if (offset > 0) req.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
  httpStream r = s_.http->open(req);
  if (r.err) return r.err;

  const int status = r.head.status;
  auto complete = [&] { return moveReplacing(part, dest, s_.pause); };
  if (status == 416 && offset > 0) {
    // The partial file may already hold the whole package (the rename failed, or the program
    // ended just before it): the mirror then says there is nothing after its end.
    auto range = r.head.header("Content-Range");
    if (range && trimSpace(*range) == "bytes */" + std::to_string(offset)) {
      setInstall([&](installState& s) {
        s.Downloaded = offset;
        s.Total = offset;
      });
      return complete();
    }
  }
  bool append = status == 206;
  if (status == 200) {
    offset = 0;
  } else if (status == 206) {
    // Appending bytes that start anywhere but at the end of the partial file would corrupt it.
    if (rangeStart(r.head.header("Content-Range")) != offset) {
      return error::make("镜像返回的数据位置不对");
    }
  } else {
    return error::make("HTTP " + std::to_string(status));
  }

  // Without an announced length nothing can tell a whole package from a cut one.
  auto length = r.head.header("Content-Length") ? number(*r.head.header("Content-Length")) : std::nullopt;
  if (!length || offset + *length < smallestPackage) return error::make("镜像返回的文件不完整");
  const std::int64_t total = offset + *length;

  openedFile out = openForWriting(part, !append);
  if (out.err) return out.err;
  setInstall([&](installState& s) {
    s.Downloaded = offset;
    s.Total = total;
  });

  std::string buf(readSize, '\0');
  timePoint windowStart = s_.clock->now();
  std::int64_t windowBytes = 0;
  for (;;) {
    bodyRead got = r.body->read(buf.data(), buf.size());
    if (got.err) {
      out.file->close();
      return got.err;
    }
    if (got.got == 0) break;
    if (error e = out.file->write(std::string_view(buf.data(), got.got))) {
      out.file->close();
      return e;
    }
    offset += static_cast<std::int64_t>(got.got);
    windowBytes += static_cast<std::int64_t>(got.got);
    timePoint now = s_.clock->now();
    if (now - windowStart > 1s) {
      double speed = static_cast<double>(windowBytes) / std::chrono::duration<double>(now - windowStart).count();
      setInstall([&](installState& s) { s.Speed = speed; });
      windowStart = now;
      windowBytes = 0;
    }
    setInstall([&](installState& s) { s.Downloaded = offset; });
  }
  if (error e = out.file->close()) return e;
  if (offset != total) return error::make("下载中断");
  return complete();
}

codexInstall& codexInstaller() {
  static std::unique_ptr<httpStreamer> http = makeSystemStreamer({});
  static codexInstall installer({http.get(), &systemClock(), mirrorList(), dataDir, installPackage, forgetCodex,
                                 findCodex, [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
                                 [] { std::this_thread::sleep_for(100ms); }});
  return installer;
}

}  // namespace veltrania
