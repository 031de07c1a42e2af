// Soft shadows as nine-patches of cached tiles, bitmaps, and the window backdrop.
#include <algorithm>
#include <cmath>

#include "canvas/canvas.h"
#include "canvas/gfx.h"
#include "canvas/raster.h"

namespace veltrania {

namespace {

// Tile sets kept before the cache starts again from nothing. Animated shadows use a handful of
// quantised colours each, so this holds every shadow of the window several times over.
constexpr std::size_t patchCacheLimit = 160;

// A client size as whole pixels; nonsense (negative, NaN, absurdly large) becomes something a
// bitmap can be made of or refused for.
int wholePixels(float v) {
  if (!(v > 0)) return 0;
  return static_cast<int>(std::min(v, 65536.0f));
}

// The pixels a length reaches into, at least partly.
int coveredPixels(float v) {
  if (!(v > 0)) return 0;
  return static_cast<int>(std::ceil(std::min(v, 65536.0f)));
}

}  // namespace

gfxBitmap* gdipBitmapFromPix(int width, int height, const std::vector<std::uint8_t>& bgra) {
  if (width <= 0 || height <= 0 || bgra.size() < std::size_t(width) * height * 4) return nullptr;
  gfxBitmap* bmp = gfx::createBitmapFromScan0(width, height);
  if (!bmp) return nullptr;
  // A bitmap that cannot be locked is still returned, with its pixels unfilled: it draws as
  // nothing rather than stopping the frame.
  gfx::writeBitmapPixels(bmp, width, height, bgra.data());
  return bmp;
}

gfxBitmap* gdipBitmap(const rgbaImage& img) {
  std::vector<std::uint8_t> px = premultipliedPixels(img);
  if (px.empty()) return nullptr;
  return gdipBitmapFromPix(img.width, img.height, px);
}

gfxDib* renderBackdrop(int width, int height, argb base, argb tint1, argb tint2, float scale) {
  if (width <= 0 || height <= 0) return nullptr;
  return gfx::createDib(width, height, backdropPixels(width, height, base, tint1, tint2, scale));
}

void canvas::doImage(gfxBitmap* bmp, int srcW, int srcH, float x, float y, float w, float h) {
  if (!bmp || !(w > 0) || !(h > 0)) return;
  gfx::drawImageRectRect(gdip(), bmp, x, y, w, h, float(srcW), float(srcH));
}

const std::vector<float>& canvas::shadowMask(maskKey key) {
  if (auto it = masks.find(key); it != masks.end()) return it->second;
  int n = 2 * (key.rad + 2 * key.blur) + 1;
  return masks.emplace(key, gaussBlur(maskField(key), n, key.blur * 0.5f)).first->second;
}

const ninePatch& canvas::shadowPatch(maskKey key, argb q) {
  shadowKey sk{key, q};
  if (auto it = patches.find(sk); it != patches.end()) return it->second;
  if (patches.size() > patchCacheLimit) {
    for (auto& [k, p] : patches) {
      for (gfxBitmap* t : p.tiles) {
        if (t) gfx::disposeImage(t);
      }
    }
    patches.clear();
  }
  const std::vector<float>& mask = shadowMask(key);
  int e = key.rad + 2 * key.blur;
  int n = 2 * e + 1;
  // Along each axis: the corner, the one-pixel middle that edge tiles stretch, the far corner.
  const int start[3] = {0, e, e + 1};
  const int len[3] = {e, 1, e};
  ninePatch p;
  p.edge = e;
  p.centre = shadowCentreColour(q, mask[std::size_t(e) * n + e]);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (i == 1 && j == 1) continue;
      p.tiles[i * 3 + j] =
          gdipBitmapFromPix(len[j], len[i], tilePixels(mask, n, start[j], start[i], len[j], len[i], q));
      p.sizes[i * 3 + j] = {len[j], len[i]};
    }
  }
  return patches.emplace(sk, p).first->second;
}

void canvas::dropShades() {
  for (auto& [k, sh] : shades) gfx::deleteShade(sh.bitmap);
  for (auto& [k, sh] : texts) gfx::deleteShade(sh.bitmap);
  shades.clear();
  texts.clear();
  shadeBytes = 0;
}

void canvas::dropUnusedShades() {
  auto sweep = [this](auto& cache) {
    for (auto it = cache.begin(); it != cache.end();) {
      if (it->second.used == shadeFrame) {
        ++it;
        continue;
      }
      gfx::deleteShade(it->second.bitmap);
      shadeBytes -= it->second.bytes;
      it = cache.erase(it);
    }
  };
  sweep(shades);
  sweep(texts);
}

void canvas::budget(std::size_t bytes) {
  double limit = std::max(1.0, double(shadeScale) * double(shadeScale)) * double(shadeBudget);
  if (double(shadeBytes + bytes) > limit) dropUnusedShades();
  if (double(shadeBytes + bytes) > 4 * limit) dropShades();
  shadeBytes += bytes;
}

std::optional<std::pair<int, int>> canvas::bitmapPlace(float x, float y) const {
  const placement& at = *at_;
  float dx = x + at.tx, dy = y + at.ty;
  if (!g || at.k != 1 || !at.plainClip || !(std::abs(dx) < 65536) || !(std::abs(dy) < 65536)) return std::nullopt;
  auto quarter = [](float v) { return (static_cast<int>(std::lround(v * 64)) + 8) & ~15; };
  return std::pair{quarter(dx), quarter(dy)};
}

const shade& canvas::wholeShadow(const shadeKey& key) {
  if (auto it = shades.find(key); it != shades.end()) {
    it->second.used = shadeFrame;
    return it->second;
  }
  int e = key.mask.rad + 2 * key.mask.blur;
  std::size_t bytes = std::size_t(key.w) * key.h * 4;
  budget(bytes);
  shade made{gfx::createShade(key.w, key.h, wholeShadowPixels(shadowMask(key.mask), e, key.w, key.h, key.col)),
             bytes, shadeFrame};
  return shades.emplace(key, made).first->second;
}

void canvas::doShadow(argb c, float x, float y, float w, float h, float r, float blur, float dy) {
  argb q = shadowColour(c, fade);
  if (!(blur > 0) || (q >> 24) == 0 || !(w > 0) || !(h > 0)) return;
  int b = shadowBlur(blur);
  maskKey mk{shadowRadius(r, w, h), b};
  int e = mk.rad + 2 * mk.blur;
  shadowGrid grid = shadowCells(x, y, w, h, dy, b, e);
  // A fully opaque surface hides the centre, so it is left out; a fading one lets it show
  // through, and then the centre must be there, as strong as the shadow is where its edges meet
  // it (with a large blur on a small radius that is far weaker than q itself).
  const cellRect& mid = grid.cells[4];
  auto centre = [&] {
    if (!(fade < 0.999f) || mid.w <= 0 || mid.h <= 0) return;
    float coverage = shadowMask(mk)[std::size_t(e) * (2 * e + 1) + e];
    float was = fade;
    fade = 1;  // the centre colour already carries the fade
    doFillRect(shadowCentreColour(q, coverage), float(mid.x), float(mid.y), float(mid.w), float(mid.h));
    fade = was;
  };
  // Where the transform only moves and any clip is whole pixels, the shadow is one bitmap made
  // once at full strength and laid down unstretched, faded as a whole; elsewhere (a section
  // zooming in, a rounded clip) it is nine tiles stretched into place.
  const placement& at = *at_;
  if (at.k > 0 && at.rectClips && mid.w >= 0 && mid.h >= 0 &&
      std::size_t(grid.box.w) * std::size_t(grid.box.h) <= largestBitmap) {
    argb full = shadowColour(c, 1);
    const shade& sh = wholeShadow({grid.box.w, grid.box.h, mk, full});
    if (sh.bitmap) {
      centre();
      std::uint8_t strength = clampByte(255.0f * float(q >> 24) / float(full >> 24));
      // The centre is transparent: only the ring around it is blended.
      pixelRect hole{e, e, grid.box.w - e, grid.box.h - e};
      pixelRect clip = intersect(at.pixelClip, cut_);
      if (at.k == 1) {
        gfx::blendShade(g, sh.bitmap, int(std::lround(grid.box.x + at.tx)), int(std::lround(grid.box.y + at.ty)),
                        strength, clip, hole);
      } else {
        // Zooming: the same bitmap stretched, as the tiles would be.
        auto px = [&](float v, float t) { return int(std::lround(at.k * v + t)); };
        pixelRect to{px(float(grid.box.x), at.tx), px(float(grid.box.y), at.ty), px(float(grid.box.x + grid.box.w), at.tx),
                     px(float(grid.box.y + grid.box.h), at.ty)};
        gfx::blendShadeScaled(g, sh.bitmap, to, strength, clip, hole);
      }
      return;
    }
  }
  // Too large to keep: made where it shows, each time.
  if (at.k == 1 && at.plainClip && mid.w >= 0 && mid.h >= 0) {
    centre();
    gfx::blendShadow(g, shadowMask(mk), e, int(std::lround(grid.box.x + at.tx)), int(std::lround(grid.box.y + at.ty)),
                     grid.box.w, grid.box.h, q, intersect(at.clip, cut_));
    return;
  }
  const ninePatch& p = shadowPatch(mk, q);
  centre();
  for (int i = 0; i < 9; ++i) {
    const cellRect& cell = grid.cells[i];
    if (i == 4 || cell.w <= 0 || cell.h <= 0) continue;
    doImage(p.tiles[i], p.sizes[i].first, p.sizes[i].second, float(cell.x), float(cell.y), float(cell.w),
            float(cell.h));
  }
}

void canvas::doBackdrop(argb base, argb tint1, argb tint2, float w, float h) {
  int rows = std::min(wholePixels(h), backdropTintRows(scale));
  backdropKey key{wholePixels(w), rows, base, tint1, tint2, scale};
  // A failed bitmap is remembered with its key like a made one: trying again each frame would
  // repeat the whole render for nothing until the size or the colours change.
  if (!backdropAt || !(key == *backdropAt)) {
    gfx::deleteDib(backdropDib);
    backdropAt = key;
    backdropDib = renderBackdrop(key.w, key.h, base, tint1, tint2, scale);
  }
  // The backdrop replaces every pixel of the back buffer, which nothing else clears: the tints'
  // rows from the dib, the rest (all of it, when there is no dib) the plain base colour. A
  // fractional size still covers the pixel it reaches into.
  // It goes where the transform moves it (its scale is not followed) and inside the clip's bounds.
  const placement& at = *at_;
  int x0 = int(std::lround(at.tx)), y0 = int(std::lround(at.ty));
  gfx::coverOpaque(g, backdropDib, {x0, y0, x0 + coveredPixels(w), y0 + coveredPixels(h)}, intersect(at.clip, cut_),
                   base);
}

}  // namespace veltrania
