// The bytes of the Codex package that relaysim's mirrors serve, for the simulator and for tests on
// any platform that check what a download wrote. Byte i of the file is byte (i mod 8) of
// mirrorWord(i / 8), least significant byte first; mirrorWord(k) is the (k+1)-th output of
// splitmix64 started from 0. A hash rather than a counter, so that bytes from a wrong offset never
// pass for the right ones. Another build of the package (a mirror that moved on) mixes its number
// into the seed, so that bytes of two builds never pass for one file; build 0 is the file above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veltrania::relaysim {

// 50 MiB, the smallest package the helper accepts, and 3 MiB more.
inline constexpr std::uint64_t mirrorDefaultSize = 52428800 + 3145728;

inline constexpr std::uint64_t mirrorWord(std::uint64_t k, std::uint64_t build = 0) {
  std::uint64_t z = (k + 1) * 0x9E3779B97F4A7C15ull + build * 0xD1B54A32D192ED03ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline constexpr unsigned char mirrorByte(std::uint64_t i) {
  return static_cast<unsigned char>(mirrorWord(i / 8) >> (8 * (i % 8)));
}

// Bytes offset .. offset+n-1 of the file; one hash per eight bytes, fast enough for a whole file.
inline void fillMirrorBytes(std::uint64_t offset, char* out, std::size_t n, std::uint64_t build = 0) {
  std::size_t j = 0;
  while (j < n) {
    std::uint64_t i = offset + j;
    std::uint64_t word = mirrorWord(i / 8, build);
    for (unsigned b = static_cast<unsigned>(i % 8); b < 8 && j < n; ++b, ++j)
      out[j] = static_cast<char>(static_cast<unsigned char>(word >> (8 * b)));
  }
}

// Whether `data` is what the file holds at `offset`.
inline bool matchesMirrorBytes(std::uint64_t offset, const char* data, std::size_t n, std::uint64_t build = 0) {
  char expected[4096];
  for (std::size_t j = 0; j < n; j += sizeof expected) {
    std::size_t step = n - j < sizeof expected ? n - j : sizeof expected;
    fillMirrorBytes(offset + j, expected, step, build);
    if (std::memcmp(expected, data + j, step) != 0) return false;
  }
  return true;
}

}  // namespace veltrania::relaysim
