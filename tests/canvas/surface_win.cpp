/*
 * Backs each surface with a 32-bit top-down DIB section selected into a memory DC, so GDI and GDI+
 * draw straight into bits the tests read back. fill and rgb flush batched GDI work before touching
 * them.
 */
#include <windows.h>

#include "tests/canvas/surface.h"

namespace veltrania::testing {

struct surface::impl {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  std::uint32_t* bits = nullptr;
};

surface::surface(int w, int h, argb background) : width(w), height(h), p_(std::make_unique<impl>()) {
  static const bool ready = (initGraphics(), true);
  (void)ready;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top-down: row 0 first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  p_->dc = CreateCompatibleDC(nullptr);
  p_->bitmap = CreateDIBSection(p_->dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  p_->bits = static_cast<std::uint32_t*>(bits);
  // Kept for the destructor, which selects it back so the DIB is no longer selected when deleted.
  p_->old = SelectObject(p_->dc, p_->bitmap);
  fill(background);
}

surface::~surface() {
  SelectObject(p_->dc, p_->old);
  DeleteObject(p_->bitmap);
  DeleteDC(p_->dc);
}

deviceContext surface::dc() const { return p_->dc; }

void surface::fill(argb c) {
  GdiFlush();
  for (int i = 0; i < width * height; ++i) p_->bits[i] = c;
}

argb surface::rgb(int x, int y) const {
  GdiFlush();
  // Row-major: on a 400-wide surface, pixel (3, 2) is bits[803].
  return p_->bits[y * width + x] & 0xFFFFFF;
}

bool surface::all(int x, int y, int w, int h, argb c) const {
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) {
      if (rgb(i, j) != c) return false;
    }
  }
  return true;
}

}  // namespace veltrania::testing
