// The apply panel: which key Codex is to use (chosen in the picker), and the one button that
// writes Codex's configuration for it and reopens Codex. Its texts tell whether Codex is set up,
// whether another key has been picked, and whether the key's group changed since the last apply.
#include <charconv>
#include <cmath>

#include "screens/screens.h"

namespace veltrania {

namespace {

// Without a precision, the shortest fixed form that reads back as the same number; empty when it
// does not fit.
std::string_view ratioInto(double ratio, char (&buf)[400]) {
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ratio, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return {buf, std::size_t(end - buf)};
}

}  // namespace

std::string ratioText(double ratio) {
  char buf[400];
  return std::string(ratioInto(ratio, buf));
}

std::string_view groupTitle(app& a, std::string_view name) {
  if (name == "auto") return "自动（推荐）";
  if (isDefaultGroup(name)) return "默认分组";
  const appGroup* g = groupFor(a, name);
  if (g && g->Ratio && std::isfinite(*g->Ratio)) {
    char buf[400];
    return a.u.scratch.join({name, "  ×", ratioInto(*g->Ratio, buf)});
  }
  return name;
}

namespace {

// What keeps Codex from the relay as it is now, and what the apply will do about it.
void codexNotes(app& a, stack& body) {
  const codexReading& codex = a.st.Codex;
  for (const codexStop& stop : codex.stops) {
    if (!stop.fixed) {
      std::string_view lead = !codex.starts && stop.fatal ? "Codex 现在无法启动：" : "Codex 不会使用中转站：";
      body.error(a.u.scratch.join({lead, stop.text}));
    } else if (stop.fatal && !codex.legacyProfile) {
      body.error(a.u.scratch.join({"Codex 现在无法启动：", stop.text, "。应用时会改掉。"}));
    } else if (!stop.fatal && codex.relay) {
      body.small(a.u.scratch.join({"Codex 还不会使用中转站：", stop.text, "。应用时会改掉。"}));
    }
  }
  if (codex.legacyProfile) {
    body.error(a.u.scratch.join({"Codex 现在无法启动：config.toml 里的 profile = \"", *codex.legacyProfile,
                                 "\" 是旧写法。应用时可以按 Codex 的要求把这个方案移到单独的文件。"}));
  }
  // A key from elsewhere than auth.json is the stop named above.
  codexKeyNote held = codex.keyFrom == codexKeySource::authFile ? codexKeyState(a) : codexKeyNote::none;
  if (held == codexKeyNote::foreign && codex.relay) {
    body.error("Codex 现在用的令牌不是助手写入的，也不是当前登录的令牌；应用后改用上面的令牌。");
  } else if (held == codexKeyNote::foreign) {
    // Codex as the user set it up: nothing wrong, only what the apply will change.
    body.small("Codex 现在用的是你自己的设置和令牌。\n应用后改用上面的令牌，原来的配置会先备份，可以随时还原。");
  } else if (held == codexKeyNote::gone && codex.relay) {
    body.error("Codex 现在用的令牌已不在账户里（可能已在网页上删除），请应用上面的令牌。");
  }
}

}  // namespace

void applyBody(app& a, stack& body) {
  body.title(codexApplied(a) ? "Codex 已接入 Veltrania" : "选择 Codex 使用的令牌");
  body.desc("分组在下方「API 令牌」里管理，模型会从令牌所在分组里自动选择；在 Codex 里也可以换用分组里的其他模型。");
  btnOpts select{btnSelect, "", iconChevronDown, true, true};
  if (const appKey* key = chosenKey(a)) {
    select.text =
        a.u.scratch.join({key->Name, "  ·  ", groupTitle(a, key->Group), key == inUseKey(a) ? "  （当前使用）" : ""});
  } else {
    select.text = a.acc                                ? "没有已授权的令牌，请在下方添加"
                  : !a.accErr.empty() && !a.accLoading ? "没有读到令牌列表，应用时使用登录时的令牌"
                                                       : "正在读取令牌…";
  }
  select.disabled = !a.acc || a.acc->Keys.empty() || a.checkingCodex;
  if (body.button("key-select", select)) pickKey(a);
  codexNotes(a, body);
  for (const std::string& note : a.applyNotes) body.small(a.u.scratch.join({"应用时还改了：", note}));
  if (!a.applyErr.empty()) body.error(a.applyErr);
}

void pickKey(app& a) {
  if (!a.acc || a.acc->Keys.empty()) return;
  const appKey* used = inUseKey(a);
  std::vector<pickOption> options;
  for (const appKey& k : a.acc->Keys) {
    std::string sub = std::string(groupTitle(a, k.Group)) + " · " + k.Key;
    if (&k == used) sub += " · 当前使用";
    options.push_back({k.ID, "", k.Name, std::move(sub)});
  }
  const appKey* chosen = chosenKey(a);
  app* p = &a;
  a.u.openPicker("Codex 使用哪个令牌", std::move(options), chosen ? chosen->ID : 0,
                 [p](const pickOption& o) { p->chooseKey(o.value); });
}

void applyAction(app& a, stack& action) {
  bool sw = switching(a);
  bool newKey = codexGetsNewKey(a);
  bool groupChange = groupChangePending(a);
  btnOpts opts{newKey || groupChange ? btnGradient : btnPrimary};
  if (a.applying) {
    opts.text = "正在应用…";
  } else if (newKey) {
    opts.text = "换用此令牌";
  } else if (groupChange) {
    opts.text = "应用更改";
  } else if (codexApplied(a)) {
    opts.text = "重新应用";
  } else {
    opts.text = "应用到 Codex";
  }
  opts.disabled = a.applying || a.restoring;
  std::string_view lead = newKey        ? "点击后 Codex 改用这个令牌，"
                          : groupChange ? "分组已更改，还没有应用到 Codex。点击后"
                                        : "点击后";
  if (action.button("apply", opts)) a.apply(sw);
  action.small(a.u.scratch.join(
      {lead,
       "写入 Codex 配置（旧配置自动备份），然后打开 Codex；Codex 正在运行时会先关闭再重新打开，模型列表随之更新。"}));
  btnOpts back{btnGhost, a.restoring ? "正在还原…" : "还原 Codex 配置"};
  back.disabled = a.applying || a.restoring;
  if (action.button("restore", back)) a.openRestore();
}

}  // namespace veltrania
