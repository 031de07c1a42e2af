// The program's own artwork, drawn by this tool rather than kept as binary files: the logo (a
// rounded tile in the accent gradient with a white mark) at any size, and the PNG and ICO
// encodings the executable's resources take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrania::artwork {

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// The logo drawn for a square of `size` pixels.
picture drawLogo(int size);

// A zlib stream (RFC 1950) of the bytes: deflate with back-references and the fixed codes.
std::string zlibCompress(std::string_view bytes);
std::uint32_t crc32(std::string_view bytes);
// PNG, 8-bit RGBA, not interlaced.
std::string encodePng(const picture& p);
// An icon file holding every picture at its own size (square, at most 256): the 256-pixel one as
// PNG, smaller ones as 32-bit bitmaps, in the order given.
std::string encodeIco(const std::vector<picture>& sizes);

}  // namespace veltrania::artwork
