#include "installer/download.h"

#include <algorithm>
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

struct contentRange {
  std::int64_t first = 0, last = 0;
  std::optional<std::int64_t> total;  // none: "*", the mirror does not know
};

// "bytes 100-199/1000", whole; none for anything else, or for a range that makes no sense.
std::optional<contentRange> parseContentRange(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string_view h = trimSpace(*header);
  if (!h.starts_with("bytes ")) return std::nullopt;
  h.remove_prefix(6);
  auto dash = h.find('-');
  auto slash = h.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = number(h.substr(0, dash));
  auto last = number(h.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  contentRange r{*first, *last, std::nullopt};
  if (std::string_view total = trimSpace(h.substr(slash + 1)); total != "*") {
    r.total = number(total);
    if (!r.total || *r.total <= *last) return std::nullopt;
  }
  return r;
}

// The whole size a 416 names: "bytes */1000".
std::optional<std::int64_t> unsatisfiedTotal(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string_view h = trimSpace(*header);
  if (!h.starts_with("bytes */")) return std::nullopt;
  return number(h.substr(8));
}

// What identifies the mirror's copy of the file, to send back as If-Range: a strong ETag, else
// Last-Modified (a weak ETag may not stand in If-Range). Only plain visible text goes back out
// in a request header.
std::string validatorOf(const httpResponse& head) {
  auto plain = [](std::string_view v) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  };
  if (auto tag = head.header("ETag")) {
    std::string_view v = trimSpace(*tag);
    if (!v.starts_with("W/") && plain(v)) return std::string(v);
  }
  if (auto modified = head.header("Last-Modified")) {
    std::string_view v = trimSpace(*modified);
    if (plain(v)) return std::string(v);
  }
  return "";
}

std::int64_t sizeOf(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return 0;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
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
    if (installBusy(installProgress)) return;
    installProgress = installState();
    installProgress.Phase = installPhase::downloading;
  }
  s_.spawn([this] {
    // An exception escaping the task would end the program; the user gets a failed install to
    // retry instead, and the phase leaves downloading so that a retry can start.
    try {
      run();
    } catch (...) {
      setInstall([](installState& s) {
        s.Phase = installPhase::error;
        s.Error = "安装失败：程序内部出错，请重试";
      });
    }
  });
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
      s.Phase = installPhase::error;
      s.Error = "下载失败：" + last.text();
    });
    return;
  }

  setInstall([](installState& s) { s.Phase = installPhase::installing; });
  installOutcome installed = s_.install(dest);
  if (installed.err) {
    // A file Windows cannot open or whose signature is broken would fail the same way on every
    // retry; without it, the next try downloads a fresh copy.
    if (installed.badPackage) removeFile(dest);
    setInstall([&](installState& s) {
      s.Phase = installPhase::error;
      s.Error = installed.err.text();
    });
    return;
  }

  s_.forget();
  detection found = s_.find();
  if (found.pkg) {
    removeFile(dest);
    setInstall([](installState& s) { s.Phase = installPhase::done; });
  } else {
    setInstall([](installState& s) {
      s.Phase = installPhase::error;
      s.Error = "安装完成但没有检测到 Codex，请重试";
    });
  }
}

error codexInstall::download(const std::string& url, const fs::path& dest) {
  if (sizeOf(dest) > 0) return {};  // downloaded earlier
  fs::path part = dest;
  part += ".part";
  // Beside the partial file: the validator of the mirror's copy it holds the start of, so that a
  // resume never appends another build's bytes to it.
  fs::path tag = dest;
  tag += ".part.validator";
  auto complete = [&]() -> error {
    if (error e = moveReplacing(part, dest, s_.pause)) return e;
    removeFile(tag);
    return {};
  };

  bool startedOver = false;
  for (;;) {
    std::int64_t offset = sizeOf(part);
    std::string validator = offset > 0 ? std::string(trimSpace(readFile(tag).value_or(""))) : "";
    httpRequest req;
    req.url = url;
    if (offset > 0) {
      req.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
      // A mirror whose copy has changed since then answers 200 with the whole new file.
      if (!validator.empty()) req.headers.push_back({"If-Range", validator});
    }
    httpStream r = s_.http->open(req);
    if (r.err) return r.err;

    const int status = r.head.status;
    if (status == 416 && offset > 0) {
      // Nothing lies after the partial file's end. When the mirror's size is exactly the partial
      // file's, the rename failed or the program ended just before it: the package is whole.
      if (unsatisfiedTotal(r.head.header("Content-Range")) == offset && offset >= smallestPackage) {
        setInstall([&](installState& s) {
          s.Downloaded = offset;
          s.Total = offset;
        });
        return complete();
      }
      // Otherwise the mirror's file is no longer the one the partial file began (a smaller build):
      // every resume would fail the same way, so start again from its first byte, once an attempt.
      if (startedOver) return error::make("HTTP 416");
      startedOver = true;
      removeFile(tag);
      if (sizeOf(part) > 0 && !removeFile(part)) return error::make("HTTP 416");
      continue;
    }

    std::int64_t length = -1;  // none announced
    if (auto header = r.head.header("Content-Length")) length = number(*header).value_or(-1);
    std::int64_t total = 0;
    std::int64_t end = 0;  // where this reply's bytes stop
    if (status == 200) {
      // The whole file from its first byte: a mirror that ignores ranges, or one whose copy changed.
      offset = 0;
      // Without an announced length nothing can tell a whole package from a cut one.
      if (length < smallestPackage) return error::make("镜像返回的文件不完整");
      total = end = length;
    } else if (status == 206) {
      // Appending bytes that start anywhere but at the end of the partial file would corrupt it.
      auto range = parseContentRange(r.head.header("Content-Range"));
      if (!range || range->first != offset) return error::make("镜像返回的数据位置不对");
      if (!range->total || *range->total < smallestPackage || length != range->last + 1 - range->first) {
        return error::make("镜像返回的文件不完整");
      }
      total = *range->total;
      end = range->last + 1;
    } else {
      return error::make("HTTP " + std::to_string(status));
    }

    openedFile out = openForWriting(part, status == 200);
    if (out.err) return out.err;
    // The validator is the first reply's: a new file takes this one, a resumed file keeps its own
    // (one begun before validators were kept takes the first it meets).
    if (status == 200 || validator.empty()) {
      if (error e = writePrivateFile(tag, validatorOf(r.head))) {
        out.file->close();
        return e;
      }
    }
    setInstall([&](installState& s) {
      s.Downloaded = offset;
      s.Total = total;
    });
    if (error e = receive(*r.body, *out.file, offset)) return e;
    if (offset != end) return error::make("下载中断");
    if (offset == total) return complete();
    // The mirror sent less than was asked for, as HTTP allows: ask for the rest.
  }
}

error codexInstall::receive(httpBody& body, fileWriter& out, std::int64_t& offset) {
  std::string buf(readSize, '\0');
  timePoint windowStart = s_.clock->now();
  std::int64_t windowBytes = 0;
  for (;;) {
    bodyRead got = body.read(buf.data(), buf.size());
    if (got.err) {
      out.close();
      return got.err;
    }
    if (got.got == 0) break;
    if (error e = out.write(std::string_view(buf.data(), got.got))) {
      out.close();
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
  return out.close();
}

codexInstall& codexInstaller() {
  static std::unique_ptr<httpStreamer> http = makeSystemStreamer({});
  static codexInstall installer({http.get(), &systemClock(), mirrorList(), dataDir, installPackage, forgetCodex,
                                 findCodex, [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
                                 [] { std::this_thread::sleep_for(100ms); }});
  return installer;
}

}  // namespace veltrania
