// The relay's app API under /api/app/, envelopes throughout.
#include <charconv>

#include "tools/relaysim/sim_core.h"
#include "tools/relaysim/sim_server.h"

namespace veltrania::relaysim {

namespace {

constexpr std::string_view appPrefix = "/api/app/";
constexpr std::string_view keysPrefix = "keys/";
// Readable codes: no 0/O, 1/I/L.
constexpr std::string_view userCodeLetters = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

struct appCall {
  simCore& core;
  const httplib::Request& req;
  httplib::Response& res;
  tokenRef who;  // the caller's app token, when it sent a valid one
};

bool requireMethod(appCall& c, const char* method) {
  if (c.req.method == method) return true;
  envelope(c.res, 405, false, "不支持的请求方法");
  return false;
}

// The string field `name` of the JSON body; replies 400 and gives none when the body is not a
// JSON object with that field as a string.
std::optional<std::string> bodyField(appCall& c, const char* name) {
  auto body = bodyObject(c.req);
  if (!body) {
    envelope(c.res, 400, false, "请求格式错误");
    return std::nullopt;
  }
  auto it = body->find(name);
  if (it == body->end() || !it->is_string()) {
    envelope(c.res, 400, false, std::string("请求缺少字段：") + name);
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::string newUserCode(simCore& core) {
  for (;;) {
    std::string code = randomText(core, userCodeLetters, 4) + "-" + randomText(core, userCodeLetters, 4);
    if (!findFlow(core, "", code)) return code;
  }
}

void deviceStart(appCall& c) {
  if (!requireMethod(c, "POST")) return;
  auto device = bodyField(c, "device");
  if (!device) return;
  deviceFlow f;
  f.deviceCode = randomText(c.core, "0123456789abcdef", 40);
  f.userCode = newUserCode(c.core);
  f.device = *device;
  if (c.who.token) {
    f.add = true;
    f.user = c.who.user->username;
    f.startToken = c.who.token->token;
  }
  f.lifetime = c.core.expiresIn;
  f.deadline = simClock::now() + std::chrono::seconds(f.lifetime);
  c.core.flows.push_back(f);
  envelope(c.res, 200, true, "",
           {{"device_code", f.deviceCode},
            {"user_code", f.userCode},
            {"verify_url", c.core.origin + "/device?code=" + f.userCode},
            {"expires_in", f.lifetime}});
}

// Denied and expired flows fail with HTTP 200: only the message tells them apart. A device code
// the relay does not know (never issued, or gone with a reset) also answers "expired", which ends
// the helper's wait as it should.
void devicePoll(appCall& c) {
  if (!requireMethod(c, "POST")) return;
  auto code = bodyField(c, "device_code");
  if (!code) return;
  deviceFlow* f = code->empty() ? nullptr : findFlow(c.core, *code, "");
  if (!f) return envelope(c.res, 200, false, "expired");
  switch (currentStatus(*f)) {
    case flowStatus::pending:
      return envelope(c.res, 200, true, "", {{"status", "pending"}});
    case flowStatus::approved:
      return envelope(c.res, 200, true, "",
                      {{"status", "approved"}, {"app_token", f->appToken}, {"token_ids", f->tokenIds}});
    case flowStatus::denied:
      return envelope(c.res, 200, false, "用户拒绝了授权");
    case flowStatus::expired:
      return envelope(c.res, 200, false, "expired");
  }
}

// A key of the caller's own account, or a 404 envelope.
simKey* ownKey(appCall& c, std::string_view idText) {
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  if (ec == std::errc() && end == idText.data() + idText.size()) {
    keyRef k = findKey(c.core.state, id);
    if (k.key && k.user == c.who.user) return k.key;
  }
  envelope(c.res, 404, false, "令牌不存在");
  return nullptr;
}

void keySecret(appCall& c, std::string_view id) {
  if (!requireMethod(c, "GET")) return;
  simKey* k = ownKey(c, id);
  if (!k) return;
  c.who.token->bound = k->id;
  envelope(c.res, 200, true, "", {{"api_key", k->secret}});
}

void keyGroup(appCall& c, std::string_view id) {
  if (!requireMethod(c, "PUT")) return;
  auto group = bodyField(c, "group");
  if (!group) return;
  simKey* k = ownKey(c, id);
  if (!k) return;
  if (!group->empty() && !findGroup(c.core.state, *group)) return envelope(c.res, 400, false, "分组不存在：" + *group);
  k->group = *group;
  envelope(c.res, 200, true, "");
}

void logout(appCall& c) {
  if (!requireMethod(c, "POST")) return;
  auto& tokens = c.who.user->appTokens;
  std::erase_if(tokens, [&](const appToken& t) { return &t == c.who.token; });
  envelope(c.res, 200, true, "");
}

void me(appCall& c) {
  if (!requireMethod(c, "GET")) return;
  const simUser& u = *c.who.user;
  envelope(c.res, 200, true, "",
           {{"username", u.username}, {"display", u.display}, {"balance", u.balance}, {"used", u.used}});
}

// The keys authorised through this token, in the account's order.
void keys(appCall& c) {
  if (!requireMethod(c, "GET")) return;
  const appToken& t = *c.who.token;
  ojson list = ojson::array();
  for (const auto& k : c.who.user->keys) {
    if (std::find(t.keys.begin(), t.keys.end(), k.id) == t.keys.end()) continue;
    list.push_back({{"id", k.id},
                    {"name", k.name},
                    {"key", k.key},
                    {"group", k.group},
                    {"status", k.status},
                    {"unlimited", k.unlimited},
                    {"remain", k.remain},
                    {"used", k.used},
                    {"bound", k.id == t.bound}});
  }
  envelope(c.res, 200, true, "", list);
}

void groups(appCall& c) {
  if (!requireMethod(c, "GET")) return;
  ojson list = ojson::array();
  for (const auto& g : c.core.state.groups) {
    ojson one = {{"name", g.name}, {"desc", g.desc}, {"color", g.color}};
    if (g.ratio) one["ratio"] = ojson::parse(g.ratio->dump());
    list.push_back(std::move(one));
  }
  envelope(c.res, 200, true, "", list);
}

}  // namespace

void handleApp(simCore& core, const httplib::Request& req, httplib::Response& res) {
  std::string_view sub = std::string_view(req.path).substr(appPrefix.size());
  bool open = sub == "device/start" || sub == "device/poll";
  std::lock_guard lock(core.mu);
  appCall c{core, req, res, {}};
  // The sign-in endpoints take a token but do not need one; a token that is sent must be valid
  // everywhere, so a revoked token also fails the add-mode poll.
  if (auto token = wireHeader(req, "X-App-Token")) {
    c.who = findAppToken(core.state, *token);
    if (!c.who.token) return envelope(res, 401, false, "登录凭证无效或已注销");
  } else if (!open) {
    return envelope(res, 401, false, "未登录");
  }

  if (sub == "device/start") return deviceStart(c);
  if (sub == "device/poll") return devicePoll(c);
  if (sub == "logout") return logout(c);
  if (sub == "me") return me(c);
  if (sub == "keys") return keys(c);
  if (sub == "groups") return groups(c);
  if (sub.starts_with(keysPrefix)) {
    std::string_view rest = sub.substr(keysPrefix.size());
    auto slash = rest.find('/');
    if (slash != std::string_view::npos) {
      std::string_view id = rest.substr(0, slash), what = rest.substr(slash + 1);
      if (what == "secret") return keySecret(c, id);
      if (what == "group") return keyGroup(c, id);
    }
  }
  envelope(res, 404, false, "接口不存在");
}

}  // namespace veltrania::relaysim
