// The action panel: one card showing the install, sign-in or apply panel, each an icon badge, a
// body of stacked blocks and an action; and the install panel itself.
#include <algorithm>
#include <cstdio>

#include "screens/screens.h"

namespace veltrania {

namespace {

bool installBusy(const installState& s) { return s.Phase == "downloading" || s.Phase == "installing"; }

// The gap before each body block: none before the first, 8 before the second, 10 after that.
float gapBefore(const canvas& c, std::size_t i) { return i == 0 ? 0 : c.s(i == 1 ? 8 : 10); }

void badge(ui& u, iconKind icon, float bx, float by) {
  canvas& c = u.c;
  const theme& t = u.palette();
  float bs = c.s(60);
  c.shadow(alpha(t.accentGlow, 0.7f), bx, by, bs, bs, bs / 2, c.s(14), c.s(8));
  c.circle(mix(t.surface, t.accent, 0.12f), bx + bs / 2, by + bs / 2, bs / 2);
  float is = c.s(27);
  c.icon(icon, t.accent, bx + (bs - is) / 2, by + (bs - is) / 2, is, 2);
}

void drawBody(ui& u, const std::vector<block>& body, float x, float y, float w) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    y += gapBefore(u.c, i);
    body[i].draw(x, y, w);
    y += body[i].height(w);
  }
}

}  // namespace

panelParts currentPanel(ui& u) {
  switch (u.panel) {
    case 1: return {installBody(u), installAct(u), iconDownload};
    case 2: return {loginBody(u), loginAct(u), iconLock};
    default: return {applyBody(u), applyAct(u), iconSignIn};
  }
}

panelLayout layoutPanel(ui& u, const panelParts& p, float w) {
  canvas& c = u.c;
  float pm = c.s(28), pv = c.s(26), bs = c.s(60);
  float iw = w - 2 * pm;
  panelLayout l;
  bool wide = !u.narrow();
  l.bodyW = wide ? iw - bs - c.s(220) - 2 * c.s(24) : iw;
  l.actionW = wide ? c.s(220) : iw;
  for (std::size_t i = 0; i < p.body.size(); ++i) l.bodyH += gapBefore(c, i) + p.body[i].height(l.bodyW);
  l.actionH = p.action.height(l.actionW);
  if (wide) {
    l.height = std::max(c.s(168), 2 * pv + std::max({bs, l.bodyH, l.actionH}));
  } else {
    l.height = pv + bs + c.s(16) + l.bodyH + c.s(16) + l.actionH + pv;
  }
  return l;
}

float actionPanel(ui& u, float x, float y, float w) {
  canvas& c = u.c;
  panelParts p = currentPanel(u);
  panelLayout l = layoutPanel(u, p, w);
  float pm = c.s(28), pv = c.s(26), bs = c.s(60);
  u.card(x, y, w, l.height, c.s(24));
  if (u.narrow()) {
    badge(u, p.badge, x + pm, y + pv);
    float bodyTop = y + pv + bs + c.s(16);
    drawBody(u, p.body, x + pm, bodyTop, l.bodyW);
    p.action.draw(x + pm, bodyTop + l.bodyH + c.s(16), l.actionW);
  } else {
    float cy = y + l.height / 2;
    badge(u, p.badge, x + pm, cy - bs / 2);
    drawBody(u, p.body, x + pm + bs + c.s(24), cy - l.bodyH / 2, l.bodyW);
    p.action.draw(x + w - pm - l.actionW, cy - l.actionH / 2, l.actionW);
  }
  return l.height;
}

std::string downloadLine(const installState& s) {
  char line[160];
  std::snprintf(line, sizeof line, "线路 %d · %lld MB / %lld MB · %.1f MB/s", s.Mirror,
                static_cast<long long>(s.Downloaded >> 20), static_cast<long long>(s.Total >> 20),
                s.Speed * 9.5367431640625e-7);
  return line;
}

std::vector<block> installBody(ui& u) {
  const installState& s = u.st.Install;
  std::vector<block> body{
      titleBlock(u, "安装 Codex"),
      descBlock(u, "从国内可访问的线路下载并自动安装。Codex 自带一个系统服务，安装时 Windows 会请求一次管理员权限，请点“是”。"),
  };
  if (installBusy(s)) {
    bool downloading = s.Phase == "downloading";
    float fraction = downloading ? (s.Total < 1 ? 0 : float(double(s.Downloaded) / double(s.Total))) : 1;
    ui* p = &u;
    block bar{[p](float) { return p->c.s(10); }, [p, fraction](float x, float y, float w) { p->progress(x, y, w, fraction); }};
    std::string line = downloading ? downloadLine(s) : "下载完成，正在安装…请在弹出的窗口中点“是”";
    body.push_back(stackBlocks({bar, smallBlock(u, std::move(line))}, u.c.s(6)));
  }
  if (s.Phase == "error" && !s.Error.empty()) body.push_back(errBlock(u, s.Error));
  return body;
}

block installAct(ui& u) {
  const std::string& phase = u.st.Install.Phase;
  btnOpts opts{btnPrimary, "开始安装", iconDownload, true};
  if (installBusy(u.st.Install)) {
    opts.text = "安装中…";
    opts.hasIcon = false;
    opts.disabled = true;
  } else if (phase == "error") {
    opts.text = "重试";
  }
  ui* p = &u;
  return fullButton(u, "install", opts, [p] {
    p->prog.v = 0;
    if (p->act.startInstall) p->act.startInstall();
    // The frame's copy says so until the next snapshot, which the poke brings at once (even
    // when the download failed before the poll could see it start).
    p->st.Install.Phase = "downloading";
    p->markEdited();
    p->poke();
  });
}

}  // namespace veltrania
