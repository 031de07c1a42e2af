// PNG and ICO files from pictures, with a small deflate of our own: back-references found through
// a hash of the next three bytes, coded with deflate's fixed Huffman codes in one block. The
// logo's flat and smoothly graded areas become long runs after PNG's row filters, which this
// compresses well enough for a resource.
#include <array>

#include "tools/artwork/artwork.h"

namespace veltrania::artwork {

namespace {

// ---- bits, least significant first, as deflate packs them

class bitWriter {
 public:
  // Writes the low `count` bits of value, lowest first, as deflate packs block headers and extra
  // bits; bits(1, 2) puts a 1 and then a 0.
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1);
  }
  // Huffman codes go most significant bit first.
  void code(std::uint32_t value, int count) {
    // Reverses the order so that a code's top bit enters the stream first, which is how deflate's
    // Huffman codes are read.
    for (int i = count - 1; i >= 0; --i) put((value >> i) & 1);
  }
  std::string finish() {
    // A partly filled last byte keeps its unused high bits zero; out_ is moved out, so finish is
    // called once.
    if (used_) out_.push_back(char(acc_));
    return std::move(out_);
  }

 private:
  void put(std::uint32_t bit) {
    // Each new bit goes above those already held, so the first bit written becomes bit 0 of its
    // byte.
    acc_ |= bit << used_;
    if (++used_ == 8) {
      out_.push_back(char(acc_));
      acc_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  std::uint32_t acc_ = 0;
  int used_ = 0;
};

// Deflate's fixed literal/length code: 0–143 take 8 bits from 0x30, 144–255 take 9 bits from
// 0x190, 256–279 take 7 bits from 0, and 280–287 take 8 bits from 0xC0, so symbol 65 is the 8-bit
// code 0x71.
void literal(bitWriter& w, int symbol) {
  if (symbol < 144) {
    w.code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    w.code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    w.code(symbol - 256, 7);
  } else {
    w.code(0xC0 + symbol - 280, 8);
  }
}

constexpr std::array<int, 29> lengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> distBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                          193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> distExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void match(bitWriter& w, int length, int distance) {
  // Walks down to the last base that fits, so length must be 3 … 258; length 12 stops at index 8
  // (base 11), giving symbol 265 and one extra bit of value 1.
  int li = 28;
  while (lengthBase[li] > length) --li;
  literal(w, 257 + li);
  w.bits(length - lengthBase[li], lengthExtra[li]);
  int di = 29;
  while (distBase[di] > distance) --di;
  // Distance codes are 5 bits equal to their index; distance 300 picks base 257 (index 16) and
  // writes 43 in 7 extra bits.
  w.code(di, 5);
  w.bits(distance - distBase[di], distExtra[di]);
}

constexpr int window = 32768;
constexpr int longest = 258;
// At most this many earlier positions with the same hash are compared, which bounds the work on
// long chains such as a flat area.
constexpr int chainLimit = 48;

std::string deflate(std::string_view in) {
  bitWriter w;
  w.bits(1, 1);  // the last block
  w.bits(1, 2);  // fixed codes
  constexpr int hashSize = 1 << 15;
  // head holds the newest position for each hash, and prev links each position to the one before
  // it with the same hash; -1 ends a chain.
  std::vector<int> head(hashSize, -1), prev(in.size(), -1);
  auto hashAt = [&](std::size_t i) {
    auto b = [&](std::size_t k) { return std::uint32_t(std::uint8_t(in[k])); };
    return ((b(i) << 10) ^ (b(i + 1) << 5) ^ b(i + 2)) & (hashSize - 1);
  };
  auto insert = [&](std::size_t i) {
    // A position with fewer than three bytes left has no hash and never starts a match.
    if (i + 2 >= in.size()) return;
    std::uint32_t h = hashAt(i);
    prev[i] = head[h];
    head[h] = int(i);
  };
  for (std::size_t i = 0; i < in.size();) {
    int bestLen = 0, bestDist = 0;
    if (i + 2 < in.size()) {
      int tries = chainLimit;
      // Candidates come newest first, so the first longest match has the smallest distance; one
      // more than 32768 back ends the search, since older ones lie further still.
      for (int cand = head[hashAt(i)]; cand >= 0 && int(i) - cand <= window && tries-- > 0; cand = prev[cand]) {
        int len = 0;
        // A match may overlap the bytes it copies, so 259 'z' become one literal and a match of
        // 258 at distance 1.
        int most = int(std::min<std::size_t>(longest, in.size() - i));
        while (len < most && in[cand + len] == in[i + len]) ++len;
        if (len > bestLen) {
          bestLen = len;
          bestDist = int(i) - cand;
          // A match of the greatest allowed length cannot be bettered, so the rest of the chain is
          // skipped.
          if (len == most) break;
        }
      }
    }
    if (bestLen >= 3) {
      match(w, bestLen, bestDist);
      // Every byte a match covers is hashed too, so that later matches can start inside it.
      for (int k = 0; k < bestLen; ++k) insert(i + k);
      i += bestLen;
    } else {
      literal(w, std::uint8_t(in[i]));
      insert(i);
      ++i;
    }
  }
  literal(w, 256);  // end of block
  return w.finish();
}

std::uint32_t adler32(std::string_view bytes) {
  std::uint32_t a = 1, b = 0;
  for (char c : bytes) {
    // Both sums stay below 65521, the largest prime under 2^16; an empty input gives 1.
    a = (a + std::uint8_t(c)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void put32be(std::string& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(char(v >> shift));
}
void put32le(std::string& out, std::uint32_t v) {
  for (int shift : {0, 8, 16, 24}) out.push_back(char(v >> shift));
}
void put16le(std::string& out, std::uint32_t v) {
  out.push_back(char(v));
  out.push_back(char(v >> 8));
}

void chunk(std::string& out, const char* type, std::string_view data) {
  put32be(out, std::uint32_t(data.size()));
  // The CRC covers the type and the data but not the length before them.
  std::string body = std::string(type, 4) + std::string(data);
  out += body;
  put32be(out, crc32(body));
}

int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // Ties prefer a, then b, then c, as PNG's Paeth predictor does; the test's unfilter uses the
  // same order.
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Each row with the filter that leaves the smallest residuals (summed as signed bytes), the
// usual choice for pictures.
std::string filteredRows(const picture& p) {
  std::size_t stride = std::size_t(p.width) * 4;
  std::string out;
  // The first row is filtered against an all-zero row above it, as PNG defines.
  std::vector<std::uint8_t> zero(stride, 0);
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* row = &p.rgba[y * stride];
    const std::uint8_t* up = y ? &p.rgba[(y - 1) * stride] : zero.data();
    std::string best;
    long bestScore = -1;
    for (int type = 0; type < 5; ++type) {
      std::string f(1, char(type));
      long score = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        // a, b and c are the same channel of the pixel to the left, above and above-left, four
        // bytes apart; left of the first pixel they are 0.
        int a = i >= 4 ? row[i - 4] : 0, b = up[i], c = i >= 4 ? up[i - 4] : 0;
        int predicted = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
        auto r = std::uint8_t(row[i] - predicted);
        f.push_back(char(r));
        // A residual of 0xFF scores 1, as -1 would; with strict less-than, an equal score keeps
        // the lower filter type.
        score += r < 128 ? r : 256 - r;
      }
      if (bestScore < 0 || score < bestScore) {
        bestScore = score;
        best = std::move(f);
      }
    }
    // Each row is its filter type byte followed by its residuals, so the whole is height × (width
    // × 4 + 1) bytes.
    out += best;
  }
  return out;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  // Built once, on first use, from the reflected polynomial 0xEDB88320.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Starting at all ones and inverting at the end gives the CRC-32 that PNG and zlib use.
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : bytes) c = table[(c ^ std::uint8_t(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string zlibCompress(std::string_view bytes) {
  // 0x78 0x9C declares deflate with a 32 KB window; read as 0x789C the pair is a multiple of 31,
  // which readers check.
  std::string out = "\x78\x9C";
  out += deflate(bytes);
  // The Adler-32 of the uncompressed bytes, big-endian, closes the zlib stream.
  put32be(out, adler32(bytes));
  return out;
}

std::string encodePng(const picture& p) {
  std::string out = "\x89PNG\r\n\x1A\n";
  std::string header;
  put32be(header, std::uint32_t(p.width));
  put32be(header, std::uint32_t(p.height));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", zlibCompress(filteredRows(p)));
  chunk(out, "IEND", "");
  return out;
}

namespace {

// BITMAPINFOHEADER, then the colour rows bottom up in BGRA, then the 1-bit transparency mask
// (rows padded to 32 bits) that older readers use.
std::string iconBitmap(const picture& p) {
  std::string out;
  put32le(out, 40);
  put32le(out, std::uint32_t(p.width));
  put32le(out, std::uint32_t(p.height * 2));  // colour and mask stacked
  put16le(out, 1);
  put16le(out, 32);
  // The six zero fields are compression, image size, both resolutions and both colour counts.
  for (int i = 0; i < 6; ++i) put32le(out, 0);
  for (int y = p.height - 1; y >= 0; --y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* px = &p.rgba[(std::size_t(y) * p.width + x) * 4];
      out.push_back(char(px[2]));
      out.push_back(char(px[1]));
      out.push_back(char(px[0]));
      out.push_back(char(px[3]));
    }
  }
  // Mask rows round up to whole 32-bit words: 16 pixels take 4 bytes, 48 take 8.
  std::size_t maskStride = std::size_t((p.width + 31) / 32) * 4;
  for (int y = p.height - 1; y >= 0; --y) {
    std::string row(maskStride, '\0');
    for (int x = 0; x < p.width; ++x) {
      // Bit 7 of each byte is the leftmost pixel; only pixels with alpha 0 are set.
      if (p.rgba[(std::size_t(y) * p.width + x) * 4 + 3] == 0) row[x / 8] |= char(0x80 >> (x % 8));
    }
    out += row;
  }
  return out;
}

}  // namespace

std::string encodeIco(const std::vector<picture>& sizes) {
  std::vector<std::string> images;
  // Pictures 256 or more pixels wide are stored as PNG, the rest as bitmaps.
  for (const picture& p : sizes) images.push_back(p.width >= 256 ? encodePng(p) : iconBitmap(p));
  std::string out;
  put16le(out, 0);
  put16le(out, 1);  // icons
  put16le(out, std::uint32_t(sizes.size()));
  // The header is 6 bytes plus 16 per entry, so with five pictures the first image starts at byte
  // 86.
  std::uint32_t offset = 6 + 16 * std::uint32_t(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    out.push_back(char(sizes[i].width >= 256 ? 0 : sizes[i].width));  // 0 means 256
    out.push_back(char(sizes[i].height >= 256 ? 0 : sizes[i].height));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16le(out, 1);   // planes
    put16le(out, 32);  // bits per pixel
    put32le(out, std::uint32_t(images[i].size()));
    put32le(out, offset);
    offset += std::uint32_t(images[i].size());
  }
  // Images follow in the order of their entries, which is what makes each running offset correct.
  for (const std::string& img : images) out += img;
  return out;
}

}  // namespace veltrania::artwork
