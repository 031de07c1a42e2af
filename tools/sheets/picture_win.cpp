/*
 * Draws a sheet into an off-screen 32-bit bitmap and saves it as a PNG at the one path given on
 * the command line. writePicture runs the whole job in order: it checks the arguments, creates the
 * parent directories, starts the graphics, selects a bitmap into a memory device context and runs
 * `draw`. It then checks the pixels and hands them to GDI+, which encodes them with the PNG
 * encoder that pngEncoder finds. Each failure prints one line on stderr and returns 1.
 */
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "canvas/dib_win.h"
#include "tools/sheets/picture.h"

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

bool pngEncoder(CLSID* out) {
  UINT count = 0, bytes = 0;
  // With a zero size the buffer below would be empty and the cast would point at nothing.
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

int fail(const char* program, const char* what) {
  std::fprintf(stderr, "%s: %s\n", program, what);
  return 1;
}

// The distinct colours of the columns from x0 up to x1, up to `enough` of them.
std::size_t colours(const std::uint32_t* px, int width, int height, int x0, int x1, std::size_t enough) {
  std::unordered_set<std::uint32_t> seen;
  // The size is checked only between rows, so a row can push the count past `enough`; callers
  // compare with `< enough`. The mask drops the top byte, so alpha never makes colours distinct.
  for (int y = 0; y < height && seen.size() < enough; ++y) {
    for (int x = x0; x < x1; ++x) seen.insert(px[std::size_t(y) * width + x] & 0xFFFFFF);
  }
  return seen.size();
}

}  // namespace

namespace veltrania {

int writePicture(const char* program, int width, int height, const std::function<void(deviceContext)>& draw) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // argc includes the program itself, so 2 means exactly one argument.
  if (!argv || argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", program);
    return 1;
  }
  std::filesystem::path out = std::filesystem::path(argv[1]).make_preferred();
  std::error_code ec;
  // Passing `ec` keeps the call from throwing; its result is not checked.
  std::filesystem::create_directories(out.parent_path(), ec);

  initGraphics();
  if (!interfaceFamily()) std::fprintf(stderr, "%s: no interface font; text will be missing\n", program);

  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP dib = topDownDib(dc, width, height, &bits);
  if (!dc || !dib) return fail(program, "cannot make the drawing surface");
  HGDIOBJ old = SelectObject(dc, dib);
  draw(dc);
  // GDI may batch drawing calls, so they are flushed before the pixels in `bits` are read.
  GdiFlush();
  // Each sheet shows the light theme on its left half and the dark one on its right; a half of a
  // handful of colours is a half that was not drawn.
  const auto* px = static_cast<const std::uint32_t*>(bits);
  for (int half = 0; half < 2; ++half) {
    // For a width of 1920 the halves are columns 0–959 and 960–1919.
    if (colours(px, width, height, half * width / 2, (half + 1) * width / 2, 64) < 64) {
      return fail(program, half ? "the right half holds almost no colours" : "the left half holds almost no colours");
    }
  }

  GpBitmap* picture = nullptr;
  CLSID png;
  // The stride is four bytes per pixel, and GDI+ ignores the fourth byte in this format.
  if (GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppRGB, static_cast<BYTE*>(bits), &picture) !=
      Ok) {
    return fail(program, "cannot wrap the pixels in a bitmap");
  }
  if (!pngEncoder(&png)) return fail(program, "GDI+ has no PNG encoder");
  if (GdipSaveImageToFile(picture, out.c_str(), &png, nullptr) != Ok) return fail(program, "cannot write the PNG");
  GdipDisposeImage(picture);
  SelectObject(dc, old);
  DeleteObject(dib);
  DeleteDC(dc);
  std::printf("%s: wrote %ls\n", program, out.c_str());
  return 0;
}

}  // namespace veltrania
