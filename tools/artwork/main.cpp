// artwork FOLDER: draws the logo and writes FOLDER/logo.png (256 × 256) and FOLDER/app.ico (256,
// 64, 48, 32 and 16 pixels), the pictures the executable's resources hold.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/artwork/artwork.h"

namespace {

// Returns false when the file could not be opened or written, since flushing a failed stream
// leaves it failed.
bool save(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrania::artwork;
  if (argc != 2) {
    std::fprintf(stderr, "usage: artwork FOLDER\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  // A failure here is not reported by itself; it shows up when save cannot write.
  std::filesystem::create_directories(dir, ec);
  std::vector<picture> icons;
  // icons[0] is the 256-pixel picture saved as logo.png; this order is also the order of the ICO's
  // entries.
  for (int size : {256, 64, 48, 32, 16}) icons.push_back(drawLogo(size));
  if (!save(dir / "logo.png", encodePng(icons[0])) || !save(dir / "app.ico", encodeIco(icons))) {
    std::fprintf(stderr, "artwork: cannot write into %s\n", dir.string().c_str());
    return 1;
  }
  return 0;
}
