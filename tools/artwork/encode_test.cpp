// The artwork's encoders read back with zlib: what a PNG or ICO reader will find in them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "tools/artwork/artwork.h"

namespace veltrania::artwork {
namespace {

// size is the exact length expected; uncompress also checks the zlib header and the Adler-32, so a
// bad stream shows as a code other than Z_OK.
std::string inflated(const std::string& stream, std::size_t size) {
  std::string out(size, '\0');
  uLongf got = uLongf(size);
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &got, reinterpret_cast<const Bytef*>(stream.data()),
                      uLong(stream.size()));
  EXPECT_EQ(rc, Z_OK);
  out.resize(got);
  return out;
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}
std::uint32_t le32(const std::string& s, std::size_t at) {
  return std::uint8_t(s[at]) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}
std::uint32_t le16(const std::string& s, std::size_t at) { return std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8; }

TEST(Deflate, ZlibReadsBackEveryKindOfInput) {
  // A fixed seed gives the same noise on every run.
  std::mt19937 rng(7);
  std::string noise(100000, '\0');
  for (char& c : noise) c = char(rng());
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "Veltrania 助手 " + std::to_string(i % 97) + "\n";
  // The two copies of the noise lie 35000 bytes apart, beyond deflate's 32768-byte window, so the
  // second cannot refer to the first and the case need not shrink.
  std::string farRepeat = noise.substr(0, 30000) + std::string(5000, 'x') + noise.substr(0, 30000);
  // Empty, one- and two-byte inputs take the paths with fewer than three bytes to hash; 259 is one
  // more than the longest match.
  struct {
    std::string in;
    bool repetitive;
  } cases[] = {{"", false},   {"a", false},     {"ab", false},       {std::string(70000, '\0'), true},
               {text, true},  {noise, false},   {farRepeat, false},  {std::string(259, 'z'), true}};
  for (const auto& k : cases) {
    std::string z = zlibCompress(k.in);
    EXPECT_EQ(inflated(z, k.in.size()), k.in) << k.in.size();
    if (k.repetitive) {
      // Only inputs marked repetitive must come out smaller than a third of their size.
      EXPECT_LT(z.size(), k.in.size() / 3) << "repetition is compressed";
    }
  }
}

TEST(Crc, MatchesZlib) {
  for (std::string s : {"", "IEND", "123456789", "Veltrania 助手"}) {
    // ::crc32 is zlib's function, not the namespace's, with 0 as its starting value.
    EXPECT_EQ(crc32(s), ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size()))) << s;
  }
}

// Undoes PNG's row filters.
std::vector<std::uint8_t> unfiltered(const std::string& rows, int width, int height) {
  std::size_t stride = std::size_t(width) * 4;
  std::vector<std::uint8_t> out(stride * height);
  for (int y = 0; y < height; ++y) {
    // Each row starts with its filter type byte, so rows are stride + 1 bytes apart.
    int type = rows[y * (stride + 1)];
    for (std::size_t i = 0; i < stride; ++i) {
      // Predictions use bytes already restored in out, so rows and bytes are done in order.
      int a = i >= 4 ? out[y * stride + i - 4] : 0;
      int b = y ? out[(y - 1) * stride + i] : 0;
      int c = (i >= 4 && y) ? out[(y - 1) * stride + i - 4] : 0;
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      int pred[] = {0, a, b, (a + b) / 2, paeth};
      out[y * stride + i] = std::uint8_t(std::uint8_t(rows[y * (stride + 1) + 1 + i]) + pred[type]);
    }
  }
  return out;
}

TEST(Png, ChunksAndPixelsReadBack) {
  // Size 1 gives one-pixel rows, where every left neighbour is 0.
  for (int size : {256, 17, 1}) {
    picture p = drawLogo(size);
    std::string png = encodePng(p);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n"));
    std::string idat;
    std::vector<std::string> types;
    // A chunk is a 4-byte length, a 4-byte type, the data and a CRC of type and data, so the next
    // chunk starts 12 + len bytes on.
    for (std::size_t at = 8; at < png.size();) {
      std::uint32_t len = be32(png, at);
      std::string type = png.substr(at + 4, 4);
      std::string body = png.substr(at + 4, 4 + len);
      EXPECT_EQ(be32(png, at + 8 + len), crc32(body)) << type;
      if (type == "IHDR") {
        EXPECT_EQ(be32(png, at + 8), std::uint32_t(size));
        EXPECT_EQ(be32(png, at + 12), std::uint32_t(size));
        EXPECT_EQ(png.substr(at + 16, 5), std::string("\x08\x06\x00\x00\x00", 5));
      }
      if (type == "IDAT") idat += png.substr(at + 8, len);
      types.push_back(type);
      at += 12 + len;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // height rows of width × 4 bytes, each with one filter byte in front.
    std::string rows = inflated(idat, std::size_t(size) * (size * 4 + 1));
    EXPECT_EQ(unfiltered(rows, size, size), p.rgba) << size;
  }
}

TEST(Ico, FiveSizesWithTheLargestAsPng) {
  std::vector<picture> pics;
  for (int size : {256, 64, 48, 32, 16}) pics.push_back(drawLogo(size));
  std::string ico = encodeIco(pics);
  ASSERT_EQ(le16(ico, 0), 0u);
  ASSERT_EQ(le16(ico, 2), 1u);
  ASSERT_EQ(le16(ico, 4), 5u);
  const int sizes[] = {256, 64, 48, 32, 16};
  for (int i = 0; i < 5; ++i) {
    std::size_t e = 6 + 16 * i;
    // The width byte is 0 for 256, hence the remainder.
    EXPECT_EQ(std::uint8_t(ico[e]), sizes[i] % 256);
    EXPECT_EQ(le16(ico, e + 6), 32u);
    std::uint32_t len = le32(ico, e + 8), at = le32(ico, e + 12);
    ASSERT_LE(at + len, ico.size());
    std::string img = ico.substr(at, len);
    if (sizes[i] == 256) {
      EXPECT_EQ(img, encodePng(pics[0]));
      continue;
    }
    int n = sizes[i];
    EXPECT_EQ(le32(img, 4), std::uint32_t(n));
    // The bitmap's height counts the colour rows and the mask together.
    EXPECT_EQ(le32(img, 8), std::uint32_t(2 * n));
    std::size_t maskStride = std::size_t((n + 31) / 32) * 4;
    EXPECT_EQ(img.size(), 40 + std::size_t(n) * n * 4 + maskStride * n);
    // The bottom row comes first, in BGRA; transparent pixels are set in the mask.
    for (int x : {0, n / 2}) {
      // The first row stored is the picture's last; its byte 0 is blue, so it is compared with
      // want[2].
      const std::uint8_t* want = &pics[i].rgba[(std::size_t(n - 1) * n + x) * 4];
      std::size_t px = 40 + std::size_t(x) * 4;
      EXPECT_EQ(std::uint8_t(img[px]), want[2]);
      EXPECT_EQ(std::uint8_t(img[px + 3]), want[3]);
      // The mask follows the 40-byte header and the n × n × 4 colour bytes, and its first row is
      // also the bottom one.
      bool masked = std::uint8_t(img[40 + std::size_t(n) * n * 4 + x / 8]) & (0x80 >> (x % 8));
      EXPECT_EQ(masked, want[3] == 0) << n << " " << x;
    }
  }
}

TEST(Logo, TileWithTransparentCornersAndAWhiteMark) {
  picture p = drawLogo(256);
  auto at = [&](int x, int y) { return &p.rgba[(std::size_t(y) * 256 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0) << "rounded corner";
  EXPECT_EQ(at(255, 255)[3], 0);
  EXPECT_EQ(at(128, 4)[3], 255) << "the tile reaches the edges between the corners";
  // This pixel's centre lies about 0.72 down the tile, inside the strokes near the V's lowest
  // point.
  const std::uint8_t* bottomOfV = at(128, 184);
  EXPECT_EQ(bottomOfV[0], 255);
  EXPECT_EQ(bottomOfV[1], 255);
  EXPECT_EQ(bottomOfV[2], 255);
  // Indigo at the top left, magenta at the bottom right.
  const std::uint8_t* topLeft = at(40, 40);
  const std::uint8_t* bottomRight = at(215, 215);
  // Near the indigo corner blue exceeds red; toward magenta red rises by more than 40.
  EXPECT_GT(topLeft[2], topLeft[0]);
  EXPECT_GT(bottomRight[0], topLeft[0] + 40);
}

}  // namespace
}  // namespace veltrania::artwork
