// The apply panel: which key Codex is to use (chosen in the picker), and the one button that
// writes Codex's configuration for it and reopens Codex. Its texts tell whether Codex is set up,
// whether another key has been picked, and whether the key's group changed since the last apply.
#include <charconv>
#include <cmath>

#include "screens/screens.h"

namespace veltrania {

std::string ratioText(double ratio) {
  char buf[400];
  // Without a precision, the shortest fixed form that reads back as the same number.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ratio, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

const appGroup* groupFor(const ui& u, std::string_view name) {
  if (!u.acc) return nullptr;
  for (const appGroup& g : u.acc->Groups) {
    if (g.Name == name) return &g;
  }
  return nullptr;
}

std::string groupTitle(const ui& u, std::string_view name) {
  if (name == "auto") return "自动（推荐）";
  if (name.empty()) return "默认分组";
  const appGroup* g = groupFor(u, name);
  if (g && g->Ratio && std::isfinite(*g->Ratio)) return std::string(name) + "  ×" + ratioText(*g->Ratio);
  return std::string(name);
}

const appKey* boundKey(const ui& u) {
  if (!u.acc) return nullptr;
  for (const appKey& k : u.acc->Keys) {
    if (k.Bound) return &k;
  }
  return nullptr;
}

const appKey* chosenKey(const ui& u) {
  if (u.pendingKey != 0 && u.acc) {
    for (const appKey& k : u.acc->Keys) {
      if (k.ID == u.pendingKey) return &k;
    }
  }
  return boundKey(u);
}

bool switching(const ui& u) {
  const appKey* bound = boundKey(u);
  const appKey* chosen = chosenKey(u);
  return bound && chosen && chosen != bound;
}

std::vector<block> applyBody(ui& u) {
  std::vector<block> body{
      titleBlock(u, u.st.Configured ? "Codex 已接入 Veltrania" : "选择 Codex 使用的令牌"),
      descBlock(u, "分组在下方「API 令牌」里管理，模型会从令牌所在分组里自动选择；在 Codex 里也可以换用分组里的其他模型。"),
  };
  btnOpts select{btnSelect, "", iconChevronDown, true, true};
  if (const appKey* key = chosenKey(u)) {
    select.text = key->Name + "  ·  " + groupTitle(u, key->Group);
    if (key->Bound) select.text += "  （当前使用）";
  } else {
    select.text = u.acc ? "没有已授权的令牌，请在下方添加" : "正在读取令牌…";
  }
  select.disabled = !u.acc || u.acc->Keys.empty();
  ui* p = &u;
  body.push_back(fullButton(u, "key-select", select, [p] { pickKey(*p); }));
  if (!u.applyErr.empty()) body.push_back(errBlock(u, u.applyErr));
  return body;
}

void pickKey(ui& u) {
  if (!u.acc || u.acc->Keys.empty()) return;
  const appKey* bound = boundKey(u);
  std::vector<pickOption> options;
  for (const appKey& k : u.acc->Keys) {
    std::string sub = groupTitle(u, k.Group) + " · " + k.Key;
    if (&k == bound) sub += " · 当前使用";
    options.push_back({k.ID, "", k.Name, std::move(sub)});
  }
  const appKey* chosen = chosenKey(u);
  ui* p = &u;
  u.openPicker("Codex 使用哪个令牌", std::move(options), chosen ? chosen->ID : 0, [p](const pickOption& o) {
    p->pendingKey = o.value;
    // Picking the key in use again cancels a pending switch.
    if (const appKey* b = boundKey(*p); b && b->ID == o.value) p->pendingKey = 0;
  });
}

block applyAct(ui& u) {
  bool sw = switching(u);
  btnOpts opts{sw || u.groupDirty ? btnGradient : btnPrimary};
  if (u.applying) {
    opts.text = "正在应用…";
  } else if (sw) {
    opts.text = "换用此令牌";
  } else if (u.groupDirty) {
    opts.text = "应用更改";
  } else if (u.st.Configured) {
    opts.text = "重新应用";
  } else {
    opts.text = "应用到 Codex";
  }
  opts.disabled = u.applying || !u.acc;
  std::string lead = sw ? "点击后 Codex 改用这个令牌，" : u.groupDirty ? "分组已更改，还没有应用到 Codex。点击后" : "点击后";
  ui* p = &u;
  return stackBlocks({fullButton(u, "apply", opts, [p, sw] { apply(*p, sw); }),
                      smallBlock(u, lead + "写入 Codex 配置（旧配置自动备份），然后打开 Codex；Codex 正在运行时会先关闭再重新打开，模型列表随之更新。")},
                     u.c.s(10));
}

void apply(ui& u, bool sw) {
  if (u.applying || !u.acc) return;
  u.applying = true;
  u.applyErr.clear();
  std::int64_t key = u.pendingKey;
  std::uint64_t changes = u.groupChanges;
  std::function<applyOutcome()> applyCodex = u.act.applyCodex;
  std::function<applyOutcome(std::int64_t)> switchKey = u.act.switchKey;
  ui* p = &u;
  u.background([p, sw, key, changes, applyCodex, switchKey] {
    applyOutcome got;
    if (sw ? !switchKey : !applyCodex) {
      got.err = error::make("无法应用到 Codex");
    } else {
      got = sw ? switchKey(key) : applyCodex();
    }
    return continuation([p, sw, key, changes, got] {
      p->applying = false;
      if (got.err) {
        p->applyErr = got.err.text();
        return;
      }
      // What changed while it ran (another key picked, the group moved) is still to be applied.
      if (p->pendingKey == key) p->pendingKey = 0;
      if (p->groupChanges == changes) p->groupDirty = false;
      p->toast(std::string(sw ? "已换用令牌" : "已应用") + "，默认模型 " + got.model +
               (got.reopened ? "，Codex 已重新打开" : "，Codex 已打开"));
      // Signed out meanwhile: there is no account to show the new key in.
      if (p->st.SignedIn && !p->signingOut) p->loadAccount();
    });
  });
}

}  // namespace veltrania
