// Painting: the back buffer, one frame per paint, the frame timer and the frame request; and the
// logo built into the program.
#include <objidl.h>
#include <gdiplus.h>
#include <shlwapi.h>

#include <algorithm>

#include "winhost/window_win.h"

namespace veltrania {

bool window::ensureBackBuffer(int width, int height) {
  if (backDC && backBmp && backW == width && backH == height) return true;
  if (!backDC) backDC = CreateCompatibleDC(nullptr);
  if (!backDC) return false;
  void* bits = nullptr;
  HBITMAP fresh = makeDib(backDC, width, height, &bits);
  if (!fresh) return false;
  SelectObject(backDC, fresh);
  // Deleted only once it is no longer selected.
  if (backBmp) DeleteObject(backBmp);
  backBmp = fresh;
  backBits = bits;
  backW = width;
  backH = height;
  return true;
}

// The frame is drawn off screen, only where it differs from the last one (the back buffer still
// holds that one), and those rectangles are marked for the paint together with whatever Windows
// wants painted again; the paint copies them from the back buffer. While the window is minimised
// the client area is empty: nothing is drawn. When no back buffer of the new size can be made
// (memory runs short), the frame is drawn in the old one and the next paint tries again.
void window::paint() {
  RECT r;
  GetClientRect(hwnd, &r);
  int width = r.right - r.left, height = r.bottom - r.top;
  if (width > 0 && height > 0 && !IsIconic(hwnd)) {
    bool sameBuffer = backBmp && backW == width && backH == height;
    if (!ensureBackBuffer(width, height)) {
      width = std::min(width, backW);
      height = std::min(height, backH);
    } else if (!sameBuffer) {
      u.c.forget();
    }
    if (backBmp && width > 0 && height > 0) {
      u.w = float(width);
      u.h = float(height);
      u.c.retained = true;
      u.c.begin(backDC, u.scale, width, height);
      if (content.frame) content.frame(clock.now());
      u.c.end();
      for (const pixelRect& changed : u.c.changedParts()) {
        RECT dirty{changed.x0, changed.y0, changed.x1, changed.y1};
        InvalidateRect(hwnd, &dirty, FALSE);
      }
      applyTitleBar();
      schedule();
      if (access) access->afterFrame();
      if (recorder) recorder->write(timerMs);
    }
  }
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  const RECT& p = ps.rcPaint;
  if (backBmp && p.right > p.left && p.bottom > p.top) {
    BitBlt(dc, p.left, p.top, p.right - p.left, p.bottom - p.top, backDC, p.left, p.top, SRCCOPY);
  }
  EndPaint(hwnd, &ps);
}

void window::schedule() {
  std::uint32_t wanted = framePeriod(u.animating, u.decor, u.focused);
  if (wanted == timerMs) return;
  if (wanted) {
    SetTimer(hwnd, frameTimerId, wanted, nullptr);
  } else {
    KillTimer(hwnd, frameTimerId);
  }
  timerMs = wanted;
}

void window::stopTimer() {
  if (timerMs) KillTimer(hwnd, frameTimerId);
  timerMs = 0;
}

void window::requestFrame() { PostMessageW(hwnd, frameRequestMessage, 0, 0); }

std::string_view logoResource(HMODULE module) {
  HRSRC found = FindResourceW(module, L"LOGO", MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return {};
  return {static_cast<const char*>(bytes), SizeofResource(module, found)};
}

std::optional<rgbaImage> decodePicture(std::string_view bytes) {
  using namespace Gdiplus;
  using namespace Gdiplus::DllExports;
  if (bytes.empty()) return std::nullopt;
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), UINT(bytes.size()));
  if (!stream) return std::nullopt;
  GpBitmap* bmp = nullptr;
  Status made = GdipCreateBitmapFromStream(stream, &bmp);
  stream->Release();
  if (made != Ok || !bmp) return std::nullopt;
  UINT width = 0, height = 0;
  GdipGetImageWidth(bmp, &width);
  GdipGetImageHeight(bmp, &height);
  std::optional<rgbaImage> out;
  Rect all(0, 0, INT(width), INT(height));
  BitmapData data{};
  if (width && height && GdipBitmapLockBits(bmp, &all, ImageLockModeRead, PixelFormat32bppARGB, &data) == Ok) {
    rgbaImage img{int(width), int(height), std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (UINT y = 0; y < height; ++y) {
      const auto* row = static_cast<const std::uint8_t*>(data.Scan0) + std::ptrdiff_t(y) * data.Stride;
      std::uint8_t* dest = img.rgba.data() + std::size_t(y) * width * 4;
      for (UINT x = 0; x < width; ++x) {
        // GDI+ hands over blue, green, red, alpha.
        dest[4 * x] = row[4 * x + 2];
        dest[4 * x + 1] = row[4 * x + 1];
        dest[4 * x + 2] = row[4 * x];
        dest[4 * x + 3] = row[4 * x + 3];
      }
    }
    GdipBitmapUnlockBits(bmp, &data);
    out = std::move(img);
  }
  GdipDisposeImage(bmp);
  return out;
}

logoBitmap loadLogo(HMODULE module) {
  std::optional<rgbaImage> img = decodePicture(logoResource(module));
  if (!img) return {};
  gfxBitmap* bitmap = gdipBitmap(*img);
  if (!bitmap) return {};
  return {bitmap, img->width, img->height};
}

}  // namespace veltrania
