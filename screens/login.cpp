// The sign-in panel: before a flow it explains and offers "在本地登录"; while a flow waits for the
// browser it shows the code large enough to compare, copies it on a click, and offers to open the
// approval page again or to get a new code.
#include <algorithm>

#include "core/utf.h"
#include "screens/screens.h"

namespace veltrania {

namespace {

constexpr fontSpec codeFont{26, true, true};

// The code's characters, one string each; a byte that is not UTF-8 stands as U+FFFD.
std::vector<std::string> characters(std::string_view code) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < code.size();) {
    utf8Char ch = decodeUtf8(code, at);
    std::string one;
    appendUtf8(one, ch.code);
    out.push_back(std::move(one));
    at += ch.len;
  }
  return out;
}

bool waiting(const loginState& l) { return !l.Add && l.Phase == "waiting"; }

// A failed flow's own message wins over a later failure to start one, until a new flow waits.
std::string shownError(const ui& u) {
  const loginState& l = u.st.Login;
  return !l.Add && l.Phase == "error" ? l.Error : u.loginErr;
}

block codeBlock(ui& u) {
  ui* p = &u;
  std::string code = u.st.Login.UserCode;
  block b;
  b.height = [p, code](float) { return userCodeSize(*p, code).H; };
  b.draw = [p, code](float x, float y, float) {
    sizeF size = userCodeSize(*p, code);
    p->target("copy-code", x, y, size.W, size.H, p->c.s(16));
    userCode(*p, code, x, y);
    // A click on the code, or Ctrl+C anywhere in the window.
    if (!p->pick.open && (p->clicked("copy-code") || p->commanded("copy"))) {
      if (p->act.copyText && p->act.copyText(code)) p->toast("授权码已复制");
    }
  };
  return b;
}

block hintRow(ui& u) {
  static const std::string hint = "浏览器已打开，核对授权码后点击“确认授权”。";
  ui* p = &u;
  btnOpts reopen{btnGhost, "没有打开？", iconExternal, true, true};
  block b;
  b.height = [p, reopen](float w) {
    float bw = p->btnWidth(reopen);
    return std::max(p->btnHeight(reopen), p->c.measure(hint, false, false, 12, w - bw).H);
  };
  b.draw = [p, reopen](float x, float y, float w) {
    float bw = p->btnWidth(reopen), bh = p->btnHeight(reopen);
    sizeF m = p->c.measure(hint, false, false, 12, w - bw);
    // Centred on the button; a hint that wraps taller than the button starts at the top instead
    // of rising over the code above it.
    float top = y + std::max(0.0f, (bh - m.H) / 2);
    p->c.text(hint, false, false, p->palette().textSub, 0, x, top, w - bw, m.H + 1, 12);
    if (p->button("reopen", x + w - bw, y, bw, reopen)) p->openApproval();
  };
  return b;
}

}  // namespace

std::vector<block> loginBody(ui& u) {
  std::vector<block> body{titleBlock(u, "登录中转站")};
  if (waiting(u.st.Login)) {
    body.push_back(codeBlock(u));
    body.push_back(hintRow(u));
  } else {
    body.push_back(descBlock(u, "在浏览器中确认登录。助手只能查看余额、令牌和切换分组。"));
  }
  if (std::string err = shownError(u); !err.empty()) body.push_back(errBlock(u, std::move(err)));
  return body;
}

block loginAct(ui& u) {
  btnOpts opts{btnPrimary, waiting(u.st.Login) ? "重新获取授权码" : "在本地登录"};
  opts.disabled = u.loginStarting;
  ui* p = &u;
  return fullButton(u, "login", opts, [p] { startLogin(*p, false); });
}

sizeF userCodeSize(ui& u, std::string_view code) {
  sizeF cell = u.c.measure("W", codeFont.bold, codeFont.mono, codeFont.size, 0);
  float n = float(characters(code).size());
  if (n == 0) return {u.c.s(40), cell.H + u.c.s(28)};
  return {n * cell.W + (n - 1) * u.c.s(5) + u.c.s(40), cell.H + u.c.s(28)};
}

void userCode(ui& u, std::string_view code, float x, float y) {
  canvas& c = u.c;
  sizeF size = userCodeSize(u, code);
  sizeF cell = c.measure("W", codeFont.bold, codeFont.mono, codeFont.size, 0);
  u.well(true, x, y, size.W, size.H, c.s(16));
  float cx = x + c.s(20);
  for (const std::string& ch : characters(code)) {
    c.text(ch, codeFont.bold, codeFont.mono, u.palette().accentText, 1, cx, y + c.s(14), cell.W + 2, cell.H + 1,
           codeFont.size);
    cx += cell.W + c.s(5);
  }
}

// One start at a time per kind: its button stays disabled until the relay has answered, so a
// double click opens one approval page, not two.
void startLogin(ui& u, bool add) {
  bool ui::*starting = add ? &ui::addStarting : &ui::loginStarting;
  if (u.*starting) return;
  u.*starting = true;
  std::string ui::*field = add ? &ui::addErr : &ui::loginErr;
  (u.*field).clear();
  std::function<error(bool)> start = u.act.startLogin;
  ui* p = &u;
  u.background([p, start, add, field, starting] {
    error err = start ? start(add) : error::make("无法开始登录");
    return continuation([p, field, starting, text = err ? err.text() : std::string()] {
      p->*starting = false;
      p->*field = text;
    });
  });
}

}  // namespace veltrania
