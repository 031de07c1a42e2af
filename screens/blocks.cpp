// The small layout kit the panels are written with: blocks that know their height for a width and
// draw themselves at a point.
#include "screens/screens.h"

namespace veltrania {

// Builds panels out of blocks: each block is a pair of closures, one giving its height for a width
// and one drawing it at a point with that width. Text blocks measure their text wrapped to the
// given width each time either closure is called, so height and drawing always agree. A stacked
// block sums its parts' heights with gaps between them and draws each part below the one before.
// Every closure holds a pointer to the `ui`, which must outlive the block.
block textBlock(ui& u, std::string text, fontSpec font, argb theme::*colour) {
  ui* p = &u;
  auto measure = [p, text, font](float w) { return p->c.measure(text, font.bold, font.mono, font.size, w); };
  block b;
  b.height = [measure](float w) { return measure(w).H; };
  b.draw = [p, text, font, colour, measure](float x, float y, float w) {
    sizeF m = measure(w);
    // The colour is read from the palette at draw time, so a block built earlier still follows a
    // theme change.
    p->c.text(text, font.bold, font.mono, p->palette().*colour, 0, x, y, w + 1, m.H + 1, font.size);
  };
  return b;
}

block titleBlock(ui& u, std::string text) { return textBlock(u, std::move(text), {18, true, false}, &theme::textMain); }
block descBlock(ui& u, std::string text) { return textBlock(u, std::move(text), {13, false, false}, &theme::textSub); }
block smallBlock(ui& u, std::string text) { return textBlock(u, std::move(text), {12, false, false}, &theme::textSub); }
block errBlock(ui& u, std::string text) { return textBlock(u, std::move(text), {13, false, false}, &theme::danger); }

block stackBlocks(std::vector<block> blocks, float gap) {
  // Copies of the returned block share this one vector instead of each copying every part.
  auto shared = std::make_shared<const std::vector<block>>(std::move(blocks));
  block b;
  b.height = [shared, gap](float w) {
    float sum = 0;
    for (const block& part : *shared) sum += part.height(w);
    // An empty stack is 0 tall, with no negative gap; three parts get two gaps.
    if (!shared->empty()) sum += gap * float(shared->size() - 1);
    return sum;
  };
  b.draw = [shared, gap](float x, float y, float w) {
    bool first = true;
    for (const block& part : *shared) {
      if (!first) y += gap;
      first = false;
      part.draw(x, y, w);
      y += part.height(w);
    }
  };
  return b;
}

block fullButton(ui& u, std::string id, btnOpts opts, std::function<void()> onClick) {
  ui* p = &u;
  block b;
  b.height = [p, opts](float) { return p->btnHeight(opts); };
  b.draw = [p, id = std::move(id), opts, onClick = std::move(onClick)](float x, float y, float w) {
    if (p->button(id, x, y, w, opts) && onClick) onClick();
  };
  return b;
}

}  // namespace veltrania
