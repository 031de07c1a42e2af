// The logo: a rounded tile with a diagonal gradient from the accent indigo to magenta, a soft
// light in its upper left, and a white "V" of two round-capped strokes under a small dot, with a
// faint shadow below the mark. Shapes are distance fields, so every size is drawn sharp rather
// than scaled down, with edges anti-aliased over one pixel.
#include <algorithm>
#include <cmath>

#include "tools/artwork/artwork.h"

namespace veltrania::artwork {

namespace {

struct rgbaF {
  float r = 0, g = 0, b = 0, a = 0;  // premultiplied, 0 … 1
};

rgbaF over(rgbaF top, rgbaF under) {
  float k = 1 - top.a;
  return {top.r + under.r * k, top.g + under.g * k, top.b + under.b * k, top.a + under.a * k};
}

rgbaF solid(float r, float g, float b, float a) { return {r * a, g * a, b * a, a}; }

float lerp(float a, float b, float t) { return a + (b - a) * t; }

float smoothstep(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Signed distances in units of the square's side (0 … 1); negative inside.
float roundedSquare(float x, float y, float radius) {
  float qx = std::abs(x - 0.5f) - (0.5f - radius);
  float qy = std::abs(y - 0.5f) - (0.5f - radius);
  float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

float segment(float x, float y, float ax, float ay, float bx, float by, float halfWidth) {
  float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
  return std::hypot(px - dx * t, py - dy * t) - halfWidth;
}

float mark(float x, float y) {
  constexpr float half = 0.062f;
  float v = std::min(segment(x, y, 0.29f, 0.37f, 0.5f, 0.73f, half), segment(x, y, 0.5f, 0.73f, 0.71f, 0.37f, half));
  float dot = std::hypot(x - 0.5f, y - 0.25f) - 0.068f;
  return std::min(v, dot);
}

// Coverage of a shape from its distance, for a pixel `px` units wide.
float cover(float d, float px) { return std::clamp(0.5f - d / px, 0.0f, 1.0f); }

rgbaF shade(float x, float y, float px) {
  float tile = cover(roundedSquare(x, y, 0.27f), px);
  if (tile <= 0) return {};
  // Indigo 0x6366F1 at the top left through violet 0x8B5CF6 to magenta 0xD946EF at the bottom right.
  float t = std::clamp((x + y) / 2, 0.0f, 1.0f);
  float r, g, b;
  if (t < 0.5f) {
    float k = t / 0.5f;
    r = lerp(0x63, 0x8B, k), g = lerp(0x66, 0x5C, k), b = lerp(0xF1, 0xF6, k);
  } else {
    float k = (t - 0.5f) / 0.5f;
    r = lerp(0x8B, 0xD9, k), g = lerp(0x5C, 0x46, k), b = lerp(0xF6, 0xEF, k);
  }
  rgbaF out = solid(r / 255, g / 255, b / 255, tile);
  float light = 0.22f * (1 - smoothstep(0, 0.75f, std::hypot(x - 0.18f, y - 0.1f)));
  out = over(solid(1, 1, 1, light * tile), out);
  float shadow = 0.28f * (1 - smoothstep(-0.02f, 0.05f, mark(x, y - 0.025f)));
  out = over(solid(0.19f, 0.18f, 0.5f, shadow * tile), out);
  return over(solid(1, 1, 1, cover(mark(x, y), px) * tile), out);
}

std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

}  // namespace

picture drawLogo(int size) {
  picture p{size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 4)};
  float px = 1.0f / float(size);
  for (int j = 0; j < size; ++j) {
    for (int i = 0; i < size; ++i) {
      rgbaF c = shade((float(i) + 0.5f) * px, (float(j) + 0.5f) * px, px);
      std::uint8_t* d = &p.rgba[(std::size_t(j) * size + i) * 4];
      if (c.a > 0) {
        d[0] = byte(c.r / c.a), d[1] = byte(c.g / c.a), d[2] = byte(c.b / c.a);
      }
      d[3] = byte(c.a);
    }
  }
  return p;
}

}  // namespace veltrania::artwork
