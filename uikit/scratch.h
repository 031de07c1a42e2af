// Texts made for one frame (a label with a name in it, an amount, an id with a number) without
// allocating each frame: they are written into chunks that are kept from frame to frame, and a
// text stays where it was written until the frame ends. A warm frame that makes the same texts as
// the one before needs no new memory.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace veltrania {

class scratchText {
 public:
  // The parts one after the other.
  std::string_view join(std::initializer_list<std::string_view> parts);
  // printf's format; a text that would be longer than 1,000 bytes is cut there.
  std::string_view format(const char* fmt, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  // A whole number in decimal.
  std::string_view number(long long v);
  // Every text written so far may be overwritten from now on (the frame's start).
  void reset();

 private:
  // Room for `n` bytes that stays put until the next reset.
  char* room(std::size_t n);
  struct chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  std::vector<chunk> chunks_;
  std::size_t at_ = 0;    // the chunk being written
  std::size_t used_ = 0;  // bytes of it in use
};

}  // namespace veltrania
