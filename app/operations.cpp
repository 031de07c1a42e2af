// The real operations behind the screens: the installer, the relay client, Codex's configuration
// and the default browser.
#include "app/app.h"
#include "codexconfig/apply.h"
#include "codexconfig/config.h"
#include "codexconfig/restore.h"
#include "core/origin.h"
#include "installer/download.h"
#include "installer/restart.h"

namespace veltrania {

namespace {
// Copies the five fields of applyResult, in order, into applyOutcome by aggregate initialisation,
// so this order has to follow applyOutcome's member order.
applyOutcome outcomeOf(const applyResult& r) { return {r.model, r.wasRunning, r.err, r.changed, r.remaining}; }
}  // namespace

// Each member except copyText is a lambda that forwards to a free function at call time. copyText
// is the caller's own function, moved in. origin is a value read once, here.
operations helperOperations(std::function<bool(std::string_view text)> copyText) {
  operations o;
  o.startInstall = [] { startInstall(); };
  o.fetchAccount = [] { return fetchAccount(); };
  o.logout = [] { logout(); };
  o.openUrl = [](const std::string& url) { openBrowser(url); };
  o.startLogin = [](bool add) { return startLogin(add); };
  o.copyText = std::move(copyText);
  o.applyCodex = [](const std::string& moveProfile) { return outcomeOf(applyCodex(moveProfile)); };
  o.switchKey = [](std::int64_t keyId, const std::string& moveProfile) {
    return outcomeOf(switchKey(keyId, moveProfile));
  };
  o.setKeyGroup = [](std::int64_t keyId, std::string_view group) { return setKeyGroup(keyId, group); };
  o.codexRunning = [] { return codexRunning(); };
  o.restoreChoices = [] {
    std::vector<restorePoint> points = codexRestorePoints();
    std::vector<restoreLines> lines = restoreListLines(points, backupStamp());
    std::vector<restoreChoice> out;
    // Lines are indexed by the points' count, so restoreListLines is expected to return one entry
    // per point, in the same order.
    for (std::size_t i = 0; i < points.size(); ++i) out.push_back({points[i].id, lines[i].title, lines[i].sub});
    return out;
  };
  o.restoreCodex = [](const std::string& id, bool reopen) -> restoreOutcome {
    // Restore failure reports nothing restored and carries the error. Without reopen, the config
    // is restored and Codex is not restarted.
    if (error e = restoreCodexConfig(id)) return {false, false, e};
    if (!reopen) return {true, false, {}};
    restartResult r = restartCodex();
    // The restart's error is wrapped into the message, but the outcome still says the config was
    // restored.
    if (r.err) return {true, false, error::wrap("Codex 配置已还原，但%w，请手动打开 Codex", r.err)};
    return {true, r.wasRunning, {}};
  };
  o.origin = relayOrigin();
  return o;
}

}  // namespace veltrania
