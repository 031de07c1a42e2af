// Puts the window pictures that the end-to-end tests kept ("window-*.png" in one folder) side by
// side on one contact sheet, each under its name, so that a person can review the page at a
// glance: gallery FOLDER writes FOLDER\gallery.png.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Gdiplus;
namespace fs = std::filesystem;

constexpr int columns = 4;
constexpr int thumbW = 440;  // every picture is scaled to this width
constexpr int label = 30;    // room for the name above each picture
constexpr int gap = 16;

CLSID pngEncoder() {
  UINT count = 0, bytes = 0;
  GetImageEncodersSize(&count, &bytes);
  std::vector<BYTE> buf(bytes);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buf.data());
  GetImageEncoders(count, bytes, codecs);
  for (UINT i = 0; i < count; ++i) {
    if (std::wstring(codecs[i].MimeType) == L"image/png") return codecs[i].Clsid;
  }
  return {};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gallery FOLDER\n");
    return 2;
  }
  fs::path dir = argv[1];
  std::vector<fs::path> pictures;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::wstring name = entry.path().filename().wstring();
    if (name.starts_with(L"window-") && name.ends_with(L".png")) pictures.push_back(entry.path());
  }
  std::sort(pictures.begin(), pictures.end());
  if (pictures.empty()) {
    std::fprintf(stderr, "gallery: no window pictures in the folder\n");
    return 1;
  }

  GdiplusStartupInput input;
  ULONG_PTR token = 0;
  GdiplusStartup(&token, &input, nullptr);
  int status = 0;
  {
    // Each row is as tall as its tallest picture at the common width.
    std::vector<Bitmap*> images;
    for (const fs::path& p : pictures) images.push_back(Bitmap::FromFile(p.c_str()));
    int rows = int((images.size() + columns - 1) / columns);
    std::vector<int> rowH(std::size_t(rows), 0);
    for (std::size_t i = 0; i < images.size(); ++i) {
      Bitmap* b = images[i];
      int h = b && b->GetWidth() ? int(double(b->GetHeight()) * thumbW / b->GetWidth()) : 0;
      rowH[i / columns] = std::max(rowH[i / columns], h + label);
    }
    int sheetW = columns * thumbW + (columns + 1) * gap;
    int sheetH = gap;
    for (int h : rowH) sheetH += h + gap;

    Bitmap sheet(sheetW, sheetH, PixelFormat32bppARGB);
    Graphics g(&sheet);
    g.Clear(Color(255, 96, 104, 120));
    g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    g.SetTextRenderingHint(TextRenderingHintAntiAliasGridFit);
    FontFamily family(L"Segoe UI");
    Font font(&family, 15, FontStyleBold, UnitPixel);
    SolidBrush white(Color(255, 255, 255, 255));
    int y = gap;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        std::size_t i = std::size_t(r * columns + c);
        if (i >= images.size()) break;
        int x = gap + c * (thumbW + gap);
        std::wstring name = pictures[i].stem().wstring().substr(7);  // without "window-"
        g.DrawString(name.c_str(), -1, &font, PointF(float(x), float(y + 4)), &white);
        if (Bitmap* b = images[i]; b && b->GetWidth()) {
          int h = int(double(b->GetHeight()) * thumbW / b->GetWidth());
          g.DrawImage(b, x, y + label, thumbW, h);
        }
      }
      y += rowH[std::size_t(r)] + gap;
    }
    CLSID png = pngEncoder();
    fs::path out = dir / "gallery.png";
    if (sheet.Save(out.c_str(), &png, nullptr) != Ok) {
      std::fprintf(stderr, "gallery: could not write gallery.png\n");
      status = 1;
    } else {
      std::printf("gallery: %zu pictures\n", images.size());
    }
    for (Bitmap* b : images) delete b;
  }
  GdiplusShutdown(token);
  return status;
}
