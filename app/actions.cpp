// What the screens ask for. Each returns at once: slow work runs on a background task, whose
// continuation brings the result back to the UI thread and checks first that it still makes
// sense (signed out meanwhile, another key picked).
#include <algorithm>

#include "app/app.h"
#include "codexconfig/config.h"

namespace veltrania {

void app::install() {
  u.prog.v = 0;
  if (act.startInstall) act.startInstall();
  // The frame's copy says so until the next snapshot, which the poke brings at once (even when
  // the download failed before the poll could see it start).
  st.Install.Phase = installPhase::downloading;
  markEdited();
  poke();
}

void app::askSignOut() {
  app* self = this;
  // What signing out leaves of Codex, as it is now.
  std::string message = codexApplied(*this) ? "退出后 Codex 仍会使用已写入的令牌。" : "退出登录不会改动 Codex 的配置。";
  u.ask("退出登录", message + "也可以同时把 Codex 还原成使用中转站之前的配置。",
        {{1, "", "只退出登录", ""}, {2, "", "退出并还原 Codex 配置", ""}}, 1, [self](const pickOption& o) {
          if (o.value == 1) self->signOut();
          if (o.value == 2) self->restore("original", true);
        });
}

void app::signOut() {
  std::function<void()> logout = act.logout;
  background([this, logout] {
    if (logout) logout();
    return continuation([this] {
      signedOut();
      u.toast("已退出登录");
    });
  });
}

void app::signedOut() {
  acc.reset();
  signingOut = true;
  // The next snapshot tells whether the session is gone; it is taken even if it looks like the
  // last one.
  signOutSeen = snapshotsTaken();
  markEdited();
  poke();
  accDelivered = accStarted;
  accLoading = false;
}

void app::openRestore() {
  if (restoring || applying) return;
  restoring = true;
  std::function<std::vector<restoreChoice>()> list = act.restoreChoices;
  background([this, list] {
    std::vector<restoreChoice> got = list ? list() : std::vector<restoreChoice>();
    return continuation([this, got] {
      restoring = false;
      // Another sheet opened meanwhile (the sign-out question): it is not replaced.
      if (u.pick.open) return;
      if (got.empty()) {
        u.toast("没有可还原的配置：助手还没有改过 Codex 的配置");
        return;
      }
      std::vector<pickOption> options;
      for (std::size_t i = 0; i < got.size(); ++i)
        options.push_back({std::int64_t(i), got[i].id, got[i].title, got[i].sub});
      app* self = this;
      u.openPicker("还原 Codex 配置", std::move(options), -1, [self](const pickOption& o) { self->restore(o.name); });
    });
  });
}

void app::restore(const std::string& id, bool signOutToo) {
  if (restoring || applying) {
    u.toast(applying ? "正在应用到 Codex，请稍后再还原" : "正在还原，请稍候");
    return;
  }
  std::function<bool()> running = act.codexRunning;
  if (!running) {
    runRestore(id, false, signOutToo);
    return;
  }
  restoring = true;
  background([this, id, signOutToo, running] {
    bool open = running();
    return continuation([this, id, signOutToo, open] {
      restoring = false;
      if (!open) {
        runRestore(id, false, signOutToo);
        return;
      }
      app* self = this;
      u.ask("Codex 正在运行", "还原会先关闭 Codex 再重新打开，未保存的对话会丢失。",
            {{0, "", "取消", ""}, {1, "", "关闭并还原", ""}}, 1, [self, id, signOutToo](const pickOption& o) {
              if (o.value != 1 || self->restoring || self->applying) return;
              self->runRestore(id, true, signOutToo);
            });
    });
  });
}

void app::runRestore(const std::string& id, bool reopen, bool signOutToo) {
  restoring = true;
  std::function<restoreOutcome(const std::string&, bool)> restoreCodex = act.restoreCodex;
  std::function<void()> logout = signOutToo ? act.logout : nullptr;
  background([this, id, reopen, signOutToo, restoreCodex, logout] {
    if (logout) logout();
    restoreOutcome got;
    if (restoreCodex) {
      got = restoreCodex(id, reopen);
    } else {
      got.err = error::make("无法还原 Codex 配置");
    }
    return continuation([this, signOutToo, got] {
      restoring = false;
      if (signOutToo) signedOut();
      if (got.restored) {
        // Codex's files are what was restored: what an apply left unfinished or said of them is
        // over.
        applyErr.clear();
        applyNotes.clear();
        groupDirty = false;
      }
      std::string said = signOutToo ? "已退出登录，" : "";
      if (!got.restored) {
        u.toast(said + "Codex 配置没有还原：" + got.err.text());
      } else if (got.err) {
        u.toast(said + got.err.text());
      } else {
        u.toast(said + "Codex 配置已还原" + (got.reopened ? "，Codex 已重新打开" : ""));
      }
      // Codex's files changed: the next snapshot says what it is set up for and which key it holds.
      poke();
      if (st.SignedIn && !signingOut) loadAccount();
    });
  });
}

// One start at a time per kind: its button stays disabled until the relay has answered, so a
// double click opens one approval page, not two.
void app::startLogin(bool add) {
  bool app::*starting = add ? &app::addStarting : &app::loginStarting;
  if (this->*starting) return;
  this->*starting = true;
  std::string app::*field = add ? &app::addErr : &app::loginErr;
  (this->*field).clear();
  std::function<error(bool)> start = act.startLogin;
  background([this, start, add, field, starting] {
    error err = start ? start(add) : error::make("无法开始登录");
    return continuation([this, field, starting, text = err ? err.text() : std::string()] {
      this->*starting = false;
      this->*field = text;
    });
  });
}

// Applying needs only the stored session: without the account (a load that failed) the stored key
// is applied; a switch needs the account's key. What is applied is decided at the click: the key
// chosen then, in the session of then.
void app::apply(bool sw) {
  if (applying || restoring || (sw && !acc)) return;
  applyErr.clear();
  const appKey* chosen = chosenKey(*this);
  if (sw && !chosen) return;
  applyPlan plan{sw, sw ? chosen->ID : 0, pendingKey, groupChanges, sessionsEnded};
  // Current Codex does not start with a legacy profile selector; what it asks for instead moves the
  // user's settings, so the user decides. (A profile whose name Codex would not take is not offered
  // to be moved: its stop says what to do.)
  if (st.Codex.legacyProfile) {
    std::string profile = *st.Codex.legacyProfile;
    std::string file = profileFileName(profile).value_or(profile + ".config.toml");
    std::string message = "config.toml 里的 profile = \"" + profile +
                          "\" 是旧写法，新版 Codex 遇到它无法启动。助手可以按 Codex 的要求，把配置方案「" + profile +
                          "」的设置移到 " + file + "（以后用 codex --profile " + profile +
                          " 使用），再接入中转站。改动前会先备份，可以在「还原 Codex 配置」里撤销。";
    app* self = this;
    u.ask("Codex 的配置需要先改一处", std::move(message), {{0, "", "取消", ""}, {1, "", "移动并应用", ""}}, 1,
          [self, plan, profile](const pickOption& o) mutable {
            if (o.value != 1 || self->applying || self->restoring || !self->samePlanSession(plan)) return;
            // The consent is to moving this profile: should the file name another one by then, the
            // apply refuses.
            plan.moveProfile = profile;
            self->checkRunningThenApply(plan);
          });
    return;
  }
  checkRunningThenApply(plan);
}

void app::checkRunningThenApply(const applyPlan& plan) {
  std::function<bool()> running = act.codexRunning;
  if (!running) {
    runApply(plan);
    return;
  }
  // While it asks, no list opens (the question would replace it) and the button waits.
  applying = checkingCodex = true;
  background([this, plan, running] {
    bool open = running();
    return continuation([this, plan, open] {
      applying = checkingCodex = false;
      if (!samePlanSession(plan)) return;  // signed out (and maybe in again) while it asked
      if (!open) {
        runApply(plan);
        return;
      }
      app* self = this;
      u.ask("Codex 正在运行", "应用会先关闭 Codex 再重新打开，未保存的对话会丢失。",
            {{0, "", "取消", ""}, {1, "", "关闭并应用", ""}}, 1, [self, plan](const pickOption& o) {
              if (o.value != 1 || self->applying || self->restoring || !self->samePlanSession(plan)) return;
              self->runApply(plan);
            });
    });
  });
}

bool app::samePlanSession(const applyPlan& plan) const {
  return st.SignedIn && !signingOut && sessionsEnded == plan.sessionsEnded;
}

void app::runApply(const applyPlan& plan) {
  applying = true;
  applyNotes.clear();
  std::function<applyOutcome(const std::string&)> applyCodex = act.applyCodex;
  std::function<applyOutcome(std::int64_t, const std::string&)> switchKey = act.switchKey;
  background([this, plan, applyCodex, switchKey] {
    applyOutcome got;
    if (plan.sw ? !switchKey : !applyCodex) {
      got.err = error::make("无法应用到 Codex");
    } else {
      got = plan.sw ? switchKey(plan.key, plan.moveProfile) : applyCodex(plan.moveProfile);
    }
    return continuation([this, plan, got] {
      applying = false;
      applyNotes = got.changed;
      if (got.err) {
        applyErr = got.err.text();
        if (!got.model.empty()) poke();  // written all the same: the next snapshot says so
        return;
      }
      // What changed while it ran (another key picked, the group moved) is still to be applied.
      if (pendingKey == plan.picked || pendingKey == plan.key) pendingKey = 0;
      if (groupChanges == plan.groupChanges) groupDirty = false;
      if (!got.remaining.empty()) {
        // Written, but a setting the helper cannot change keeps Codex from the relay: the panel
        // names it.
        u.toast("配置已写入，但 Codex 还不会使用中转站，原因见上方");
      } else {
        u.toast(std::string(plan.sw ? "已换用令牌" : "已应用") + "，默认模型 " + got.model +
                (got.reopened ? "，Codex 已重新打开" : "，Codex 已打开"));
      }
      // Codex's files changed: the next snapshot says which key it holds now.
      poke();
      // Signed out meanwhile: there is no account to show the new key in.
      if (st.SignedIn && !signingOut) loadAccount();
    });
  });
}

void app::chooseKey(std::int64_t keyId) {
  std::int64_t was = pendingKey;
  pendingKey = keyId;
  // Picking the key that would be applied anyway cancels a pending switch.
  if (const appKey* d = defaultKey(*this); d && d->ID == keyId) pendingKey = 0;
  // An apply's failure was about the key chosen then.
  if (pendingKey != was) applyErr.clear();
}

void app::moveKey(const appKey& key, const std::string& group, bool wasBound) {
  if (sameGroup(group, key.Group)) return;
  busyGroup[key.ID] = true;
  std::function<error(std::int64_t, std::string_view)> set = act.setKeyGroup;
  std::int64_t id = key.ID;
  background([this, id, wasBound, set, group] {
    error err = set ? set(id, group) : error::make("无法切换分组");
    return continuation([this, id, wasBound, group, err] {
      busyGroup.erase(id);
      if (err) {
        u.toast(err.text());
        return;
      }
      if (acc) {
        for (appKey& k : acc->Keys) {
          if (k.ID == id) k.Group = group;
        }
      }
      // The failure may have been the group's (no models): it is another group now.
      applyErr.clear();
      if (wasBound) {
        groupDirty = true;
        ++groupChanges;
        u.toast("分组已切换，点击「应用更改」后 Codex 才会使用新分组");
      } else {
        u.toast("分组已切换");
      }
      // Signed out meanwhile: nothing to reload.
      if (st.SignedIn && !signingOut) loadAccount();
    });
  });
}

void app::reload() {
  if (!signingOut) loadAccount();
}

void app::openApproval() {
  if (st.Login.URL.empty()) return;
  openUrl(st.Login.URL);
  // The browser may not have come up for all the helper knows: the address to paste elsewhere.
  if (!st.Login.Add) addressShownFor = st.Login.UserCode;
}

void app::copyAddress() {
  const std::optional<std::string>& url = approvalAddress(*this);
  if (url && act.copyText && act.copyText(*url)) u.toast("链接已复制");
}

void app::openUrl(const std::string& url) {
  if (act.openUrl) act.openUrl(url);
}

void app::openPage(std::string_view path) { openUrl(act.origin + std::string(path)); }

void app::copyCode(std::string_view code) {
  if (act.copyText && act.copyText(code)) u.toast("授权码已复制");
}

}  // namespace veltrania
