// canvas-sheet OUT.png: draws the sheet into a 32-bit DIB through the canvas, as the window's
// back buffer would be drawn, and saves it with GDI+'s PNG encoder.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/canvas-sheet/sheet.h"

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

bool pngEncoder(CLSID* out) {
  UINT count = 0, bytes = 0;
  // Two calls: the first gives the number of encoders and the size of a buffer that holds their
  // records and the strings those records point to.
  if (GdipGetImageEncodersSize(&count, &bytes) != Ok || bytes == 0) return false;
  std::vector<BYTE> buf(bytes);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buf.data());
  if (GdipGetImageEncoders(count, bytes, codecs) != Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (std::wstring(codecs[i].MimeType) == L"image/png") {
      *out = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

int fail(const char* what) {
  std::fprintf(stderr, "canvas-sheet: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 2) return fail("usage: canvas-sheet OUT.png");
  // make_preferred turns forward slashes into backslashes.
  std::filesystem::path out = std::filesystem::path(argv[1]).make_preferred();
  std::error_code ec;
  std::filesystem::create_directories(out.parent_path(), ec);

  veltrania::initGraphics();
  // Drawing continues without the font; only the text is left out.
  if (!veltrania::interfaceFamily()) std::fprintf(stderr, "canvas-sheet: no interface font; text will be missing\n");

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = veltrania::sheetWidth;
  info.bmiHeader.biHeight = -veltrania::sheetHeight;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  // bits points at pixel memory owned by the DIB, valid until DeleteObject; 32-bit rows need no
  // padding, so the stride is sheetWidth × 4.
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dc || !dib) return fail("cannot make the drawing surface");
  HGDIOBJ old = SelectObject(dc, dib);

  veltrania::canvas c = veltrania::newCanvas();
  c.begin(dc, 1);
  veltrania::drawSheet(c);
  c.end();
  // Finishes GDI's batched drawing before the pixels are read directly.
  GdiFlush();

  GpBitmap* picture = nullptr;
  CLSID png;
  // PixelFormat32bppRGB ignores each pixel's fourth byte, so the PNG is opaque whatever alpha the
  // canvas left.
  if (GdipCreateBitmapFromScan0(veltrania::sheetWidth, veltrania::sheetHeight, veltrania::sheetWidth * 4,
                                PixelFormat32bppRGB, static_cast<BYTE*>(bits), &picture) != Ok) {
    return fail("cannot wrap the pixels in a bitmap");
  }
  if (!pngEncoder(&png)) return fail("GDI+ has no PNG encoder");
  if (GdipSaveImageToFile(picture, out.c_str(), &png, nullptr) != Ok) return fail("cannot write the PNG");
  // The GDI+ bitmap reads the DIB's memory, so it is disposed before the DIB is deleted.
  GdipDisposeImage(picture);
  SelectObject(dc, old);
  DeleteObject(dib);
  DeleteDC(dc);
  std::printf("canvas-sheet: wrote %ls\n", out.c_str());
  return 0;
}
