// The sign-in panel: before a flow it explains and offers "在本地登录"; while a flow waits for the
// browser it shows the code large enough to compare, copies it on a click, and offers to open the
// approval page again or to get a new code.
#include <algorithm>

#include "core/utf.h"
#include "screens/screens.h"

namespace veltrania {

namespace {

constexpr fontSpec codeFont{26, true, true};

bool waiting(const loginState& l) { return !l.Add && l.Phase == loginPhase::waiting; }

// A failed flow's own message wins over a later failure to start one, until a new flow waits.
std::string_view shownError(const app& a) {
  const loginState& l = a.st.Login;
  return !l.Add && l.Phase == loginPhase::error ? std::string_view(l.Error) : std::string_view(a.loginErr);
}

// Calls `each` with every character of the code as its own text; a byte that is not UTF-8 stands
// as U+FFFD.
template <class Fn>
void forEachCharacter(std::string_view code, Fn each) {
  for (std::size_t at = 0; at < code.size();) {
    utf8Char ch = decodeUtf8(code, at);
    each(ch.valid ? code.substr(at, ch.len) : std::string_view("\xEF\xBF\xBD"));
    at += ch.len;
  }
}

std::size_t characterCount(std::string_view code) {
  std::size_t n = 0;
  forEachCharacter(code, [&](std::string_view) { ++n; });
  return n;
}

void codePiece(app& a, stack& body) {
  ui& u = a.u;
  std::string_view code = a.st.Login.UserCode;
  float top = body.next();
  sizeF size = userCodeSize(u, code);
  behaviour b = u.behave("copy-code", body.x, top, size.W, size.H, {u.c.s(16)});
  userCode(u, code, body.x, top);
  // Its name is the code itself; its action copies it, as a click does.
  u.tell("copy-code", accessRole::text, code, body.x, top, size.W, size.H).action = true;
  // A click on the code, or Ctrl+C anywhere in the window.
  if (b.clicked || u.commanded("copy")) a.copyCode(code);
  body.took(size.H);
}

void hintPiece(app& a, stack& body) {
  ui& u = a.u;
  canvas& c = u.c;
  static constexpr std::string_view hint = "浏览器已打开，核对授权码后点击“确认授权”。";
  btnOpts reopen{btnGhost, "没有打开？", iconExternal, true, true};
  float top = body.next();
  float bw = u.btnWidth(reopen), bh = u.btnHeight(reopen);
  sizeF m = c.measure(hint, false, false, 12, body.w - bw);
  // Centred on the button; a hint that wraps taller than the button starts at the top instead of
  // rising over the code above it.
  float hintTop = top + std::max(0.0f, (bh - m.H) / 2);
  c.text(hint, false, false, u.palette().textSub, 0, body.x, hintTop, body.w - bw, m.H + 1, 12);
  u.tell(body.pieceKey(), accessRole::text, hint, body.x, hintTop, std::min(m.W, body.w - bw), m.H);
  if (u.button("reopen", body.x + body.w - bw, top, bw, reopen)) a.openApproval();
  body.took(std::max(bh, m.H));
}

// The approval address as text, to paste into any browser, and a button that copies it.
void addressPiece(app& a, stack& body, std::string_view url) {
  ui& u = a.u;
  canvas& c = u.c;
  const theme& t = u.palette();
  btnOpts copy{btnSoft, "复制链接", iconDownload, false, false, true};
  float top = body.next();
  float bw = u.btnWidth(copy), bh = u.btnHeight(copy);
  float pad = c.s(12);
  float room = body.w - bw - c.s(10) - 2 * pad;
  sizeF m = c.measure(url, false, true, 12, room);
  float wellH = std::max(bh, m.H + 2 * c.s(8));
  u.well(false, body.x, top, body.w - bw - c.s(10), wellH, c.s(12));
  c.text(url, false, true, t.textMain, 0, body.x + pad, top + (wellH - m.H) / 2, room + 1, m.H + 1, 12);
  u.tell(body.pieceKey(), accessRole::text, url, body.x + pad, top + (wellH - m.H) / 2, std::min(m.W, room), m.H);
  if (u.button("copy-url", body.x + body.w - bw, top + (wellH - bh) / 2, bw, copy)) a.copyAddress();
  body.took(wellH);
}

}  // namespace

void loginBody(app& a, stack& body) {
  body.title("登录中转站");
  if (waiting(a.st.Login)) {
    codePiece(a, body);
    const std::optional<std::string>& url = approvalAddress(a);
    if (!url) {
      // Nothing was opened: saying the browser is open would send the user looking for it.
      body.error("中转站给出的授权地址无法安全打开（不是普通的网页地址），请点“重新获取授权码”再试。");
    } else {
      hintPiece(a, body);
      if (a.addressShownFor == a.st.Login.UserCode) {
        body.small("浏览器没有打开时，复制下面的地址到任意浏览器里打开：");
        addressPiece(a, body, *url);
      }
    }
  } else {
    body.desc("在浏览器中确认登录。助手只能查看余额、令牌和切换分组。");
  }
  if (std::string_view err = shownError(a); !err.empty()) body.error(err);
}

void loginAction(app& a, stack& action) {
  btnOpts opts{btnPrimary, waiting(a.st.Login) ? "重新获取授权码" : "在本地登录"};
  opts.disabled = a.loginStarting;
  if (action.button("login", opts)) a.startLogin(false);
}

sizeF userCodeSize(ui& u, std::string_view code) {
  sizeF cell = u.c.measure("W", codeFont.bold, codeFont.mono, codeFont.size, 0);
  float n = float(characterCount(code));
  if (n == 0) return {u.c.s(40), cell.H + u.c.s(28)};
  return {n * cell.W + (n - 1) * u.c.s(5) + u.c.s(40), cell.H + u.c.s(28)};
}

void userCode(ui& u, std::string_view code, float x, float y) {
  canvas& c = u.c;
  sizeF size = userCodeSize(u, code);
  sizeF cell = c.measure("W", codeFont.bold, codeFont.mono, codeFont.size, 0);
  u.well(true, x, y, size.W, size.H, c.s(16));
  float cx = x + c.s(20);
  argb colour = u.palette().accentText;
  forEachCharacter(code, [&](std::string_view ch) {
    c.text(ch, codeFont.bold, codeFont.mono, colour, 1, cx, y + c.s(14), cell.W + 2, cell.H + 1, codeFont.size);
    cx += cell.W + c.s(5);
  });
}

}  // namespace veltrania
