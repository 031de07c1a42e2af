// The one drawing context of the window: filled shapes, gradients, clipping, transforms, text,
// soft shadows, bitmaps, the window backdrop and the vector icons, all over GDI+ on Windows.
//
// Lengths are device pixels of the back buffer unless said otherwise; callers turn logical
// lengths (96 DPI) into device pixels with `s`. Text sizes are logical and scaled inside, icon
// stroke widths are units of the icon's 24-unit grid. Colours are 0xAARRGGBB. The canvas and all
// it caches belong to the UI thread; nothing here is locked.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace veltrania {

using argb = std::uint32_t;

// Rounds and clamps to 0..255: 0 at or below 0, 255 at or above 255, else the integer part of
// v + 0.5.
std::uint8_t clampByte(float v);
// Per-channel blend from a (t = 0) to b (t = 1); t is not clamped, the channels are.
argb mix(argb a, argb b, float t);
// The colour with its alpha multiplied by `factor` (the rule `fade` applies).
argb alpha(argb c, float factor);

struct rectF {
  float X = 0, Y = 0, W = 0, H = 0;
};

struct sizeF {
  float W = 0, H = 0;
};

// Whole device pixels from (x0, y0) up to but not including (x1, y1).
struct pixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  bool operator==(const pixelRect&) const = default;
};
// The smallest rectangle holding both; an empty one adds nothing.
pixelRect unite(pixelRect a, pixelRect b);
// What both hold; empty when they do not meet.
pixelRect intersect(pixelRect a, pixelRect b);
pixelRect inflate(pixelRect r, int by);

// Handles of the drawing backend's objects (GDI+ on Windows). Their insides are the backend's
// business; a null handle is a failed creation, and every use of one draws nothing.
struct gfxGraphics;
struct gfxPath;
struct gfxBrush;
struct gfxPen;
struct gfxFormat;
struct gfxFamily;
struct gfxFont;
struct gfxBitmap;
struct gfxDib;
struct gfxShade;
using deviceContext = void*;  // the HDC of the frame being painted

enum iconKind : int {
  iconDownload = 0,
  iconLock = 1,
  iconSignIn = 2,
  iconCheck = 3,
  iconChevronDown = 4,
  iconExternal = 5,
  iconPlus = 6,
  iconClose = 7,
};

struct fontKey {
  float px = 0;  // device pixels: logical size × scale
  bool bold = false;
  bool mono = false;
  auto operator<=>(const fontKey&) const = default;
};

struct measureKey {
  std::string text;
  fontKey font;
  float maxW = 0;  // wrapping width in device pixels; 0 or less measures one line
  auto operator<=>(const measureKey&) const = default;
};

// A measurement looked up through a view of its text: every frame measures every label again, and
// a hit must not copy the text into a key first.
struct measureProbe {
  std::string_view text;
  fontKey font;
  float maxW = 0;
};

// Orders keys and probes alike, so the cache can be searched with either.
struct measureOrder {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::tuple<std::string_view, const fontKey&, float>(a.text, a.font, a.maxW) <
           std::tuple<std::string_view, const fontKey&, float>(b.text, b.font, b.maxW);
  }
};

// A font request as layout code keeps it.
struct fontSpec {
  float size = 0;  // logical pixels
  bool bold = false;
  bool mono = false;
};

struct maskKey {
  int rad = 0;   // corner radius, whole device pixels
  int blur = 0;  // quantised blur: a multiple of 4, at least 4
  auto operator<=>(const maskKey&) const = default;
};

struct shadowKey {
  maskKey mask;
  argb col = 0;  // alpha already faded and quantised
  auto operator<=>(const shadowKey&) const = default;
};

// The eight coloured tiles of one shadow, indexed row × 3 + column; the centre stays null.
struct ninePatch {
  int edge = 0;  // corner tile side: rad + 2 × blur
  std::array<gfxBitmap*, 9> tiles{};
  std::array<std::pair<int, int>, 9> sizes{};  // width, height
  // The colour the centre cell is filled with when the shadow shows through a fading surface: the
  // shadow colour as strong as the mask is in its middle, which is where the edge tiles end.
  argb centre = 0;
};

// A whole shadow made once: the shadow of a rounded rectangle of that size, at full strength, as
// one premultiplied bitmap drawn unstretched.
struct shadeKey {
  int w = 0, h = 0;  // the shadow's box, whole device pixels
  maskKey mask;
  argb col = 0;  // quantised, unfaded
  auto operator<=>(const shadeKey&) const = default;
};

// A text drawn once into a bitmap: the text, its font and form, its box and its place within
// whole pixels in 64ths of a device pixel, and the colour (faded). The cache is searched with a
// view of the text, so a hit copies nothing.
struct textForm {
  fontKey font;
  int single = 0;
  int w = 0, h = 0, fx = 0, fy = 0;
  argb col = 0;
  auto operator<=>(const textForm&) const = default;
};

template <class Text>
struct textKeyOf {
  Text text;
  textForm form;
};
using textKey = textKeyOf<std::string>;
using textProbe = textKeyOf<std::string_view>;

struct textOrder {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::tie(a.form, a.text) < std::tie(b.form, b.text);
  }
};

struct shade {
  gfxShade* bitmap = nullptr;  // null when it could not be made
  std::size_t bytes = 0;
  std::uint32_t used = 0;  // the frame that last drew it
};

// One call of a retained frame, kept until the frame ends: what it draws, with the fade and the
// transform it was made under, where on the surface it can change pixels, and a signature of all
// of that, which decides whether it draws the same as the previous frame's call in its place.
enum class opKind : std::uint8_t {
  save,
  restore,
  translate,
  scaleAbout,
  clipRect,
  clipRRect,
  fillRRect,
  strokeRRect,
  fillRect,
  circle,
  gradient,
  text,
  shadow,
  image,
  backdrop,
  icon,
  scrim,
};

// Where a call draws: device = k × point + t, cut to `clip` (the bounds of every clip so far);
// `plainClip` when each of those clips was a rectangle of whole device pixels, which plain GDI can
// honour as well as GDI+.
// A rounded rectangle in device pixels.
struct roundRect {
  float x = 0, y = 0, w = 0, h = 0, r = 0;
};

// `rectClips` when every clip so far was a rectangle (whole pixels or not); `pixelClip` is then
// the pixels whose centres lie in all of them, which is where GDI draws for a zooming section.
// `rounds` counts the rounded clips; `round` is the last of them.
struct placement {
  float k = 1, tx = 0, ty = 0;
  pixelRect clip;
  bool plainClip = true;
  bool rectClips = true;
  pixelRect pixelClip;
  int rounds = 0;
  roundRect round;
};

struct drawOp {
  opKind kind = opKind::save;
  std::uint8_t flags = 0;  // text: bold 1, mono 2, one line 4; icon: the kind; restore: live
  argb c1 = 0, c2 = 0, c3 = 0;
  float fade = 1;
  std::array<float, 11> v{};
  gfxBitmap* bmp = nullptr;
  std::uint32_t textAt = 0, textLen = 0;  // bytes of the frame's text
  std::uint32_t token = 0;                // save: its number; restore: the number of the save it undoes
  std::uint32_t state = 0;                // save, while replaying: the backend's state
  placement at;
  pixelRect box;  // empty for a change of state
  std::uint64_t sig = 0;
};

// What the backdrop bitmap was made for. It covers the client's width and only the rows the tints
// reach (never more than the client's height); below them the backdrop is the plain base colour.
struct backdropKey {
  int w = 0, h = 0;  // the bitmap's size, device pixels
  argb base = 0, tint1 = 0, tint2 = 0;
  float scale = 0;
  bool operator==(const backdropKey&) const = default;
};

// A decoded picture as image decoders hand it over: straight (not premultiplied) 8-bit RGBA,
// rows top to bottom.
struct rgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Owns its GDI+ objects (path, formats, fonts, shadow tiles, the backdrop's pixels), so it moves but
// is never copied: a copy would share them, and the first of the two to go would release them
// under the other.
class canvas {
 public:
  canvas() = default;
  ~canvas();
  canvas(canvas&& other) noexcept;
  canvas& operator=(canvas&& other) noexcept;
  canvas(const canvas&) = delete;
  canvas& operator=(const canvas&) = delete;

  gfxGraphics* g = nullptr;  // the frame's graphics object; null between frames
  float scale = 1;
  float fade = 1;  // opacity multiplier for brushes, gradients, pens and shadows, not bitmaps
  // When set, every text drawn is appended to it: what the development build's frame record and
  // the tests read to see what the window says.
  std::vector<std::string>* textLog = nullptr;
  gfxPath* path = nullptr;
  std::array<gfxFormat*, 2> fmt{};  // [0] wrapped, [1] one line with ellipsis
  std::map<fontKey, gfxFont*> fonts;
  std::map<measureKey, sizeF, measureOrder> meas;
  // Shadow masks and coloured tiles, and the one backdrop bitmap. There is one canvas for the
  // life of the program, so they live here.
  std::map<maskKey, std::vector<float>> masks;
  std::map<shadowKey, ninePatch> patches;
  // The key of the last backdrop made, also when making its pixels failed (then they are null
  // and the backdrop is the base colour until the key changes); none before the first.
  std::optional<backdropKey> backdropAt;
  gfxDib* backdropDib = nullptr;

  // Frames. A frame is drawn at once, call by call, unless `retained` is set: then the calls are
  // kept and drawn at `end`, and only where they differ from the previous frame's, which the
  // surface must still hold (`forget` says it does not: a new or resized surface). `end` answers
  // the rectangle it changed, the whole surface for a frame drawn whole, empty when nothing
  // changed; `changedParts` then holds the rectangles it is made of.
  bool retained = false;
  void begin(deviceContext dc, float scale, int width = 0, int height = 0);
  pixelRect end();
  const std::vector<pixelRect>& changedParts() const { return parts_; }
  void forget();
  // Retained: what the frame has drawn so far is dropped (a pass that is drawn again at once).
  void restartFrame();
  float s(float v) const { return v * scale; }
  std::uint32_t save();
  void restore(std::uint32_t state);

  // Shapes. `fn` gets a solid brush of the faded colour; nothing runs when that is transparent.
  template <class Fn>
  void withBrush(argb c, Fn&& fn) {
    if (gfxBrush* b = fadedBrush(c)) fn(b);
  }
  // Into `path`, or `into` when given.
  void rrectPath(float x, float y, float w, float h, float r, gfxPath* into = nullptr);
  void fillRRect(argb c, float x, float y, float w, float h, float r);
  // An outline `width` wide, centred on the rounded rectangle's edge.
  void strokeRRect(argb c, float x, float y, float w, float h, float r, float width);
  void fillRect(argb c, float x, float y, float w, float h);
  void circle(argb c, float cx, float cy, float r);
  void gradient(argb c1, argb c2, float x, float y, float w, float h, float r, float x1, float y1, float x2, float y2);
  void clipRRect(float x, float y, float w, float h, float r);
  void clipRect(float x, float y, float w, float h);
  void translate(float dx, float dy);
  void scaleAbout(float cx, float cy, float k);

  // Text. `size` is logical; the measured and drawn boxes are device pixels.
  gfxFont* font(bool bold, bool mono, float size);
  sizeF measure(std::string_view text, bool bold, bool mono, float size, float maxW);
  // `single` 1 draws one line cut with an ellipsis; any other value wraps, whole lines only.
  void text(std::string_view text, bool bold, bool mono, argb c, int single, float x, float y, float w, float h,
            float size);

  // Shadows, bitmaps, backdrop.
  void shadow(argb c, float x, float y, float w, float h, float r, float blur, float dy);
  void image(gfxBitmap* bmp, int srcW, int srcH, float x, float y, float w, float h);
  void backdrop(argb base, argb tint1, argb tint2, float w, float h);
  // A solid colour laid over a rectangle as one blend (the picker's darkening), no anti-aliasing.
  void scrim(argb c, float x, float y, float w, float h);
  const std::vector<float>& shadowMask(maskKey key);
  const ninePatch& shadowPatch(maskKey key, argb q);
  // Whole shadows and texts, bounded together by `shadeBudget` bytes, dropped on a change
  // of scale. Over the budget, the bitmaps the frame being drawn has not used go first, so that a
  // page needing more than the budget (a long list of groups in a tall window) does not make its
  // own bitmaps again on every frame; only beyond four budgets does everything go.
  std::map<shadeKey, shade> shades;
  std::map<textKey, shade, textOrder> texts;
  std::size_t shadeBytes = 0;
  float shadeScale = 0;
  std::uint32_t shadeFrame = 0;  // counts frames, for `shade::used`
  // At 100 %; it grows with the area of a device pixel (18 MB at 150 %), as the bitmaps do. The
  // busiest page at rest (the picker over the account) holds about 7 MB at 100 %.
  static constexpr std::size_t shadeBudget = std::size_t(8) << 20;
  // No one bitmap is larger (pixels, 4 MB): a bigger shape is drawn the way it was before bitmaps,
  // in tiles where it shows. A long keys card's shadow would otherwise be most of the budget.
  static constexpr std::size_t largestBitmap = std::size_t(1) << 20;
  const shade& wholeShadow(const shadeKey& key);
  void dropShades();
  // Drops the bitmaps the frame being drawn has not used.
  void dropUnusedShades();

  void icon(iconKind kind, argb c, float x, float y, float size, float stroke);

 private:
  // Retained frames: the calls of this frame and the signatures and boxes of the last one drawn.
  struct drawState {
    std::uint32_t token = 0;
    placement at;
    std::uint64_t sig = 0;  // of the transform and the clips
  };
  std::vector<drawOp> ops_;
  std::string opText_;
  std::vector<drawState> states_;
  drawState now_;
  std::uint32_t saves_ = 0;
  std::vector<std::size_t> saveAt_;  // where each save of the frame is in ops_, by its number - 1
  std::vector<std::uint64_t> prevSigs_;
  std::vector<pixelRect> prevBoxes_;
  // The surface as it was just before the frame's scrim, while the calls before it stay the same
  // (a sheet entering over a still page): copied back instead of drawing the page again.
  struct underScrim {
    gfxShade* pixels = nullptr;
    std::size_t at = 0;       // the scrim's place among the frame's calls
    std::uint64_t calls = 0;  // the signatures of every call before it, together
    pixelRect surface;
    float scale = 0;
  };
  underScrim under_;
  // A part of a frame as the calls before `at` left it (its first call that changed): while the
  // calls before it that reach into `rect` stay the same, a later part inside `rect` starts from
  // a copy and draws only from `at` on (a halo pulsing over a still card).
  struct partKeep {
    gfxShade* pixels = nullptr;
    pixelRect rect;
    std::size_t at = 0;
    std::uint64_t calls = 0;  // callsUnder(rect, at)
    pixelRect surface;
    float scale = 0;
    std::uint64_t used = 0;  // the frame it last served in
    int behind = 0;          // frames running in which a later call was the first change
  };
  std::array<partKeep, 4> keeps_;
  std::uint64_t frames_ = 0;
  std::size_t prevHead_ = 0;
  void dropKeeps();
  bool prevValid_ = false;
  float prevScale_ = 0;
  pixelRect surface_;
  // The placement the call being drawn was made under, and the rectangle a replay is cut to
  // (the whole surface otherwise).
  const placement* at_ = &now_.at;
  pixelRect cut_;
  std::vector<pixelRect> parts_;
  // Rounded clips GDI+ has not been given yet (x, y, w, h, r in the coordinates of the moment they
  // were made): most calls inside one are drawn by the program, which follows the clip itself.
  // Given before GDI+ draws, saves its state or moves its coordinates; a restore drops them.
  std::vector<std::array<float, 5>> clipsOwed_;
  gfxPath* clipPath_ = nullptr;  // theirs, so paying them leaves `path` as it is
  void payClips();
  gfxGraphics* gdip();  // the graphics, every clip owed given
  // Follows a change of state, in both modes; false when a restore names no live save.
  void track(opKind kind, const float* v, std::uint32_t token);
  // Retained: keeps the call; immediate: draws it now.
  void keep(drawOp& op, rectF local, float grow, std::string_view text = {});
  void run(drawOp& op);
  // The parts the frame changed, and how many calls it starts with that the last frame's had too.
  std::size_t damage(std::vector<pixelRect>& parts) const;
  // What a kept part stands for: the calls before `at` that reach into `area`, together.
  std::uint64_t callsUnder(pixelRect area, std::size_t at) const;
  // The first call from `head` on that changed and reaches into `area`.
  std::size_t firstChangeIn(pixelRect area, std::size_t head) const;
  // One part, started from `copy` when given, its pixels before call `head` kept `into` when
  // given: true when they were.
  bool drawPart(pixelRect part, bool all, std::size_t scrim, std::uint64_t before, std::size_t head = 0,
                const partKeep* copy = nullptr, partKeep* into = nullptr);
  pixelRect deviceBox(rectF local, float grow) const;

  void doFillRRect(argb c, float x, float y, float w, float h, float r);
  void doStrokeRRect(argb c, float x, float y, float w, float h, float r, float width);
  void doFillRect(argb c, float x, float y, float w, float h);
  void doCircle(argb c, float cx, float cy, float r);
  void doGradient(argb c1, argb c2, float x, float y, float w, float h, float r, float x1, float y1, float x2,
                  float y2);
  void doText(std::string_view text, bool bold, bool mono, argb c, int single, float x, float y, float w, float h,
              float size);
  void doShadow(argb c, float x, float y, float w, float h, float r, float blur, float dy);
  void doImage(gfxBitmap* bmp, int srcW, int srcH, float x, float y, float w, float h);
  void doBackdrop(argb base, argb tint1, argb tint2, float w, float h);
  void doIcon(iconKind kind, argb c, float x, float y, float size, float stroke);
  void doScrim(argb c, float x, float y, float w, float h);
  // A rounded rectangle (a rectangle with r = 0, a circle with r half its side) filled with plain
  // GDI where the transform only moves and every clip is whole pixels, its cost following the
  // pixels it covers; GDI+ under Wine fills the whole shape however little of it is in the clip.
  // False when it must be drawn by GDI+.
  bool fillByGdi(argb faded, float x, float y, float w, float h, float r);
  // The last of this frame's calls that fills all of `area` with an opaque colour, or 0: nothing
  // before it shows there.
  std::size_t hiddenBefore(pixelRect area) const;
  // Where a cached bitmap of a call made at (x, y) goes, in 64ths of a device pixel, its place
  // within the pixel cut to quarters (a card gliding with the scroll needs a few bitmaps, not one
  // per frame); none unless the call's placement is a pure translation with whole-pixel clips and
  // the place is on any surface.
  std::optional<std::pair<int, int>> bitmapPlace(float x, float y) const;
  // Makes room for a new cached bitmap of that many bytes and counts it.
  void budget(std::size_t bytes);
  // Likewise a text at a pure translation, drawn once into a bitmap in its own colour `c` and
  // blended with the frame's fade, so that an entrance makes no bitmap per step of its fade.
  bool textFromBitmap(std::string_view text, bool bold, bool mono, int single, argb c, float x, float y, float w,
                      float h, float size);

  gfxBrush* fadedBrush(argb c);
  // The one solid brush, given the colour of each fill: a frame fills hundreds of shapes, and
  // making and deleting a brush for each cost as much as some of the fills.
  gfxBrush* solidBrush(argb c);
  gfxBrush* solid_ = nullptr;
  // The one pen, likewise given the colour, width and ends of each stroke; `round` gives round
  // ends and joins (icons), otherwise flat ends and mitred joins.
  gfxPen* strokePen(argb c, float width, bool round);
  gfxPen* pen_ = nullptr;
  void release();
  // Each text is converted into this one buffer, which keeps its room from frame to frame.
  std::u16string wide_;
};

// Start-up, once, on the UI thread: per-monitor DPI awareness, GDI+ and the font families.
bool startGdiplus();
void initGraphics();
void loadFontFamilies();
canvas newCanvas();

// The families chosen by loadFontFamilies; null when none of the candidates exists.
gfxFamily* interfaceFamily();
gfxFamily* monoFamily();

// UTF-16 for GDI+: invalid UTF-8 becomes U+FFFD; a string holding a NUL byte gives nothing.
std::optional<std::u16string> wstr(std::string_view s);
// The same into `out`, reusing its room; false (and `out` empty) for a string holding a NUL byte.
bool wstrInto(std::string_view s, std::u16string& out);
std::size_t utf16Len(std::string_view s);

// Bitmaps in premultiplied ARGB (bytes blue, green, red, alpha); null when GDI+ cannot make one
// or the bytes do not cover width × height pixels.
gfxBitmap* gdipBitmap(const rgbaImage& img);
gfxBitmap* gdipBitmapFromPix(int width, int height, const std::vector<std::uint8_t>& bgra);
gfxDib* renderBackdrop(int width, int height, argb base, argb tint1, argb tint2, float scale);
std::vector<float> gaussBlur(const std::vector<float>& field, int n, float sigma);

}  // namespace veltrania
