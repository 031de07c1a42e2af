/*
 * Hands out per-frame texts from chunks kept across frames: room moves forward through the chunks,
 * skipping any whose rest is too small, and adds one only past the last; join copies its parts
 * into one such span, format writes to a stack buffer and joins that, and number goes through
 * format. reset only rewinds, so later texts overwrite earlier views.
 */
#include "uikit/scratch.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace veltrania {

namespace {
constexpr std::size_t chunkSize = 4096;
constexpr std::size_t longestFormat = 1000;
}  // namespace

char* scratchText::room(std::size_t n) {
  while (at_ < chunks_.size() && used_ + n > chunks_[at_].size) {
    ++at_;
    used_ = 0;
  }
  if (at_ == chunks_.size()) {
    // A text longer than a chunk gets a chunk of its own size.
    std::size_t size = std::max(chunkSize, n);
    chunks_.push_back({std::make_unique<char[]>(size), size});
    used_ = 0;
  }
  char* out = chunks_[at_].bytes.get() + used_;
  used_ += n;
  return out;
}

std::string_view scratchText::join(std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  if (n == 0) return {};
  char* out = room(n);
  char* at = out;
  for (std::string_view p : parts) {
    if (!p.empty()) std::memcpy(at, p.data(), p.size());
    at += p.size();
  }
  return {out, n};
}

std::string_view scratchText::format(const char* fmt, ...) {
  char buf[longestFormat + 1];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n <= 0) return {};
  // vsnprintf returns the untruncated length, so n is capped at what buf actually holds.
  return join({std::string_view(buf, std::min<std::size_t>(std::size_t(n), longestFormat))});
}

std::string_view scratchText::number(long long v) { return format("%lld", v); }

void scratchText::reset() {
  at_ = 0;
  used_ = 0;
}

}  // namespace veltrania
