// The action panel: one card showing the install, sign-in or apply panel, each an icon badge, a
// body of stacked pieces and an action; and the install panel itself.
#include <algorithm>

#include "screens/screens.h"

namespace veltrania {

namespace {

// Draws a 60-unit round badge at its top-left corner (bx, by): a soft glow shadow, a disc tinted
// 12% toward the accent, and the 27-unit icon centred in it.
void badge(ui& u, iconKind icon, float bx, float by) {
  canvas& c = u.c;
  const theme& t = u.palette();
  float bs = c.s(60);
  c.shadow(alpha(t.accentGlow, 0.7f), bx, by, bs, bs, bs / 2, c.s(14), c.s(8));
  c.circle(mix(t.surface, t.accent, 0.12f), bx + bs / 2, by + bs / 2, bs / 2);
  float is = c.s(27);
  c.icon(icon, t.accent, bx + (bs - is) / 2, by + (bs - is) / 2, is, 2);
}

// Any kind that is neither install nor sign-in gets the sign-in icon, as the apply panel does in
// body and action below.
iconKind badgeOf(panelKind p) {
  switch (p) {
    case panelKind::install:
      return iconDownload;
    case panelKind::signIn:
      return iconLock;
    default:
      return iconSignIn;
  }
}

// Picks the body by the same switch as action and badgeOf, so the badge, body and action always
// belong to the same panel.
void body(app& a, stack& s) {
  switch (a.panel) {
    case panelKind::install:
      installBody(a, s);
      break;
    case panelKind::signIn:
      loginBody(a, s);
      break;
    default:
      applyBody(a, s);
      break;
  }
}

void action(app& a, stack& s) {
  switch (a.panel) {
    case panelKind::install:
      installAction(a, s);
      break;
    case panelKind::signIn:
      loginAction(a, s);
      break;
    default:
      applyAction(a, s);
      break;
  }
}

}  // namespace

// The gaps are scaled once here, so next only adds them.
stack::stack(ui& u, float x, float top, float w, float secondGap, float laterGap)
    : u(u), x(x), w(w), bottom_(top), secondGap_(u.c.s(secondGap)), laterGap_(u.c.s(laterGap)) {}

// Gap choice by pieces placed so far, e.g. with body gaps: first piece 0, second 8, third and
// later 10, each scaled; every call must be followed by took for the piece it placed.
float stack::next() {
  gap_ = pieces_ == 0 ? 0 : pieces_ == 1 ? secondGap_ : laterGap_;
  ++pieces_;
  bottom_ += gap_;
  return bottom_;
}

// Height counts each piece's gap with it; pieces 20 and 30 tall give 0 + 20 + 8 + 30 = 58 at scale
// 1.
void stack::took(float h) {
  bottom_ += h;
  height_ += gap_ + h;
}

// Measures the text wrapped at the column width and draws it one unit wider and taller than
// measured; the item a screen reader gets is no wider than the column.
accessItem& stack::text(std::string_view text, fontSpec font, argb theme::*colour) {
  float top = next();
  sizeF m = u.c.measure(text, font.bold, font.mono, font.size, w);
  u.c.text(text, font.bold, font.mono, u.palette().*colour, 0, x, top, w + 1, m.H + 1, font.size);
  took(m.H);
  return u.tell(pieceKey(), accessRole::text, text, x, top, std::min(m.W, w), m.H);
}

// Called after next, so the first piece is "body:1", the second "body:2".
std::string_view stack::pieceKey() const {
  return u.scratch.join({key, ":", u.scratch.number(static_cast<long long>(pieces_))});
}

bool stack::button(std::string_view id, const btnOpts& o) {
  float top = next();
  bool clicked = u.button(id, x, top, w, o);
  took(u.btnHeight(o));
  return clicked;
}

// Wide: at scale 1 with w = 800 the inner width is 744 and the body gets 744 − 60 − 220 − 48 =
// 416; the card is at least 168 tall, else padding around the tallest column. Narrow: badge, body
// and action stacked with 16 between.
panelLayout layoutPanel(const ui& u, float w, float bodyH, float actionH) {
  const canvas& c = u.c;
  float pm = c.s(28), pv = c.s(26), bs = c.s(60);
  float iw = w - 2 * pm;
  panelLayout l;
  bool wide = !u.narrow();
  l.bodyW = wide ? iw - bs - c.s(220) - 2 * c.s(24) : iw;
  l.actionW = wide ? c.s(220) : iw;
  if (wide) {
    l.height = std::max(c.s(168), 2 * pv + std::max({bs, bodyH, actionH}));
  } else {
    l.height = pv + bs + c.s(16) + bodyH + c.s(16) + actionH + pv;
  }
  return l;
}

// The card is drawn before its columns, whose heights it takes from the frame before; the frame
// is drawn again when they came out otherwise (a panel switch, an error line that appeared).
float actionPanel(app& a, float x, float y, float w) {
  ui& u = a.u;
  canvas& c = u.c;
  float pm = c.s(28), pv = c.s(26), bs = c.s(60);
  // The columns' heights from the frame before place them now; the card's height depends on them
  // before they are drawn.
  float bodyWas = u.lastSize("panel:body"), actionWas = u.lastSize("panel:action");
  panelLayout l = layoutPanel(u, w, bodyWas, actionWas);
  u.card(x, y, w, l.height, c.s(24));
  float bodyH = 0, actionH = 0;
  if (u.narrow()) {
    badge(u, badgeOf(a.panel), x + pm, y + pv);
    float bodyTop = y + pv + bs + c.s(16);
    stack b(u, x + pm, bodyTop, l.bodyW, bodySecondGap, bodyLaterGap);
    body(a, b);
    bodyH = b.height();
    stack act(u, x + pm, bodyTop + bodyH + c.s(16), l.actionW, 10, 10);
    act.key = "action";
    action(a, act);
    actionH = act.height();
  } else {
    // Badge and both columns are centred on the card's middle, using the previous frame's heights.
    float cy = y + l.height / 2;
    badge(u, badgeOf(a.panel), x + pm, cy - bs / 2);
    stack b(u, x + pm + bs + c.s(24), cy - bodyWas / 2, l.bodyW, bodySecondGap, bodyLaterGap);
    body(a, b);
    bodyH = b.height();
    stack act(u, x + w - pm - l.actionW, cy - actionWas / 2, l.actionW, 10, 10);
    act.key = "action";
    action(a, act);
    actionH = act.height();
  }
  // Stored for the next frame's layout and for the comparison that redraws the frame.
  u.keepSize("panel:body", bodyH);
  u.keepSize("panel:action", actionH);
  return l.height;
}

// Bytes shift right by 20 into MiB, and the speed factor is 1/1048576, so the rate is in the same
// unit; 52428800 bytes read as 50 MB.
std::string_view downloadLine(ui& u, const installState& s) {
  return u.scratch.format("线路 %d · %lld MB / %lld MB · %.1f MB/s", s.Mirror,
                          static_cast<long long>(s.Downloaded >> 20), static_cast<long long>(s.Total >> 20),
                          s.Speed * 9.5367431640625e-7);
}

void installBody(app& a, stack& body) {
  ui& u = a.u;
  const installState& s = a.st.Install;
  body.title("安装 Codex");
  body.desc(
      "从国内可访问的线路下载并自动安装。Codex 自带一个系统服务，安装时 Windows 会请求一次管理员权限，请点“是”。");
  if (installBusy(s)) {
    // The bar with the line under it, as one piece.
    bool downloading = s.Phase == installPhase::downloading;
    // A total below one byte shows an empty bar instead of dividing by zero; once not downloading,
    // installing shows the bar full.
    float fraction = downloading ? (s.Total < 1 ? 0 : float(double(s.Downloaded) / double(s.Total))) : 1;
    std::string_view line = downloading ? downloadLine(u, s) : "下载完成，正在安装…请在弹出的窗口中点“是”";
    canvas& c = u.c;
    float top = body.next();
    float barH = u.progress(body.x, top, body.w, fraction);
    sizeF m = c.measure(line, false, false, 12, body.w);
    c.text(line, false, false, u.palette().textSub, 0, body.x, top + barH + c.s(6), body.w + 1, m.H + 1, 12);
    u.tell(body.pieceKey(), accessRole::text, line, body.x, top + barH + c.s(6), std::min(m.W, body.w), m.H);
    // The bar, the 6-unit gap and the text count as one piece.
    body.took(barH + m.H + c.s(6));
  }
  // An error phase without a message adds no line.
  if (s.Phase == installPhase::error && !s.Error.empty()) body.error(s.Error);
}

void installAction(app& a, stack& action) {
  btnOpts opts{btnPrimary, "开始安装", iconDownload, true};
  // Busy wins over error, and error over an unchecked Codex, so a retry stays possible before the
  // check.
  if (installBusy(a.st.Install)) {
    opts.text = "安装中…";
    opts.hasIcon = false;
    opts.disabled = true;
  } else if (a.st.Install.Phase == installPhase::error) {
    opts.text = "重试";
  } else if (!a.st.CodexChecked) {
    // Codex may well be there: a click now could download the whole package for nothing.
    opts.disabled = true;
  }
  if (action.button("install", opts)) a.install();
}

}  // namespace veltrania
