// The drawing backend of the native build: instead of pixels it keeps a list of what was drawn,
// where it lands on the back buffer and in which colour, so the toolkit and the screens can be
// built and tested without Windows. Text is measured with fixed metrics:
//   - a character from U+2E80 up (CJK, full-width forms, emoji) is 1 em wide, any other 0.5 em;
//   - a line is 1.25 em high; "\n" starts a new line;
//   - wrapped text breaks before the first character that would pass the box's width.
// Only the native build has this backend (gfx_posix.cpp); GDI+ draws on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/canvas.h"

namespace veltrania::recording {

struct segment {
  enum kindOf { line, arc, ellipse } kind = line;
  // line: x1, y1, x2, y2; arc: box x, y, w, h, start, sweep; ellipse: box x, y, w, h
  std::array<float, 6> v{};
};

struct figure {
  std::vector<segment> segments;
  bool closed = false;
};

struct call {
  std::string op;                     // the backend function: "fillPath", "drawString", "setClipRect", …
  std::vector<argb> colours;          // brush colour (a gradient's two), pen colour
  std::vector<float> args;            // the call's own numbers, in order
  std::vector<figure> figures;        // the path it fills, strokes or clips with, in drawing coordinates
  rectF box;                          // where it lands: bounds on the back buffer, after the transform
  rectF clip;                         // the clip's bounds on the back buffer then (W < 0: no clip)
  std::string text;                   // text calls: the text as UTF-8
  int formatFlags = 0;                // text calls
  int trimming = 0;                   // text calls
  float fontPx = 0;                   // text calls: em size in device pixels
  bool bold = false;                  // text calls
  std::string family;                 // text calls
  const gfxBitmap* bitmap = nullptr;  // image calls, creation and disposal
  const gfxDib* dib = nullptr;        // dib calls
  rectF hole;                         // blendShade: the part of the bitmap left out
};

// Everything recorded since the last clear, oldest first.
const std::vector<call>& calls();
std::vector<call> callsOf(std::string_view op);
void clear();

// Backend objects alive now, by kind: "brush", "pen", "bitmap", "dib", "graphics", "path", "font",
// "format", "family".
int alive(std::string_view kind);
// Backend objects of that kind made since the program started, deleted or not.
long created(std::string_view kind);

// The pixels of a live bitmap, premultiplied BGRA; empty for an unknown or disposed one.
struct pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
};
pixels bitmapPixels(const gfxBitmap* bmp);
// The same of a live dib.
pixels dibPixels(const gfxDib* dib);

// The font families the pretend system has; by default "Microsoft YaHei UI" and "Consolas".
void setInstalledFamilies(std::vector<std::string> names);

// Bitmaps and dibs of more pixels than this fail to be made, as GDI+'s do when memory runs short
// (each refusal is recorded as "createBitmapFailed" or "createDibFailed"); 0, the default, lifts
// the limit.
void setBitmapLimit(std::size_t pixels);

}  // namespace veltrania::recording
