// The web pages the helper opens in the browser: the device approval page with its two form
// targets, the console's wallet and key pages, and a start page that lists waiting devices.
// Plain HTML forms with inline CSS, no script.
#include <cstdio>

#include "tools/relaysim/sim_core.h"

namespace veltrania::relaysim {

namespace {

// One stylesheet, inlined by page() into the head of every page; the class names here (code, key,
// tag, actions, primary, secondary, amount, notice, muted) are the ones the page builders below
// put in their markup, so a renamed class must change in both places.
constexpr const char* css = R"(
body{margin:0;font:15px/1.6 system-ui,-apple-system,"Segoe UI","PingFang SC","Microsoft YaHei",sans-serif;background:#f4f5f9;color:#1f2330}
header{padding:14px 24px;background:#fff;border-bottom:1px solid #e4e6ee;font-weight:600}
header span{color:#6d28d9}
header small{color:#8a8fa0;font-weight:400;margin-left:8px}
main{max-width:600px;margin:40px auto;padding:0 16px}
.card{background:#fff;border-radius:14px;box-shadow:0 6px 24px rgba(20,24,40,.08);padding:28px 32px}
h1{font-size:20px;margin:0 0 6px}
a{color:#6d28d9}
.muted{color:#6b7080;font-size:13px}
.code{font:600 30px/1.2 ui-monospace,Consolas,monospace;letter-spacing:4px;text-align:center;background:#f1f0fb;border-radius:10px;padding:14px;margin:18px 0}
.key{display:flex;gap:12px;align-items:flex-start;padding:10px 12px;border:1px solid #e4e6ee;border-radius:10px;margin:8px 0;cursor:pointer}
.key:hover{border-color:#a78bfa}
.key small{display:block;color:#6b7080}
.tag{font-size:12px;padding:1px 8px;border-radius:999px;background:#ede9fe;color:#5b21b6;margin-left:6px}
.actions{display:flex;gap:12px;margin-top:22px}
button{font:inherit;border:0;border-radius:10px;padding:10px 24px;cursor:pointer}
.primary{background:#6d28d9;color:#fff}
.secondary{background:#eef0f5;color:#1f2330}
input[type=text]{font:inherit;border:1px solid #d5d8e2;border-radius:8px;padding:3px 8px;margin-top:4px;width:70%}
table{width:100%;border-collapse:collapse;margin-top:12px}
th,td{text-align:left;padding:8px 6px;border-bottom:1px solid #eceef4;font-size:14px}
th{color:#6b7080;font-weight:500}
.amount{font-size:30px;font-weight:600}
.notice{background:#fff7ed;border:1px solid #fed7aa;border-radius:10px;padding:12px 14px;color:#9a3412;margin-top:18px;font-size:14px}
)";

// Escapes the five characters that matter in HTML, so the result fits both element text and a
// double-quoted attribute value; for example a device named `a"<b` becomes `a&quot;&lt;b`.
std::string esc(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Percent-encodes every byte except ASCII letters, digits and - _ . ~, one byte at a time, so a
// UTF-8 name becomes one %XX per byte; for example '/' (0x2F) gives "%2F" from its high nibble 2
// and low nibble F.
std::string urlEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Two decimals with a dollar sign, rounded by printf; 12.5 gives "$12.50". The result holds no
// HTML special characters, so callers put it in pages unescaped.
std::string money(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "$%.2f", v);
  return buf;
}

// The title is escaped here but `body` is inserted as it is, so every caller must already have
// escaped any text it put into the body.
std::string page(std::string_view title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         esc(title) + " · Veltrania 中转站</title><style>" + css +
         "</style></head><body><header>Veltrania <span>中转站</span><small>本地模拟</small></header><main><div "
         "class=\"card\">" +
         body + "</div></main></body></html>\n";
}

// Both title and text are escaped, so callers pass plain text.
void messagePage(httplib::Response& res, int status, std::string_view title, std::string_view text) {
  sendHtml(res, status, page(title, "<h1>" + esc(title) + "</h1><p>" + esc(text) + "</p>"));
}

// The fields of an HTML form post (application/x-www-form-urlencoded), in the order sent.
std::vector<std::pair<std::string, std::string>> formFields(const std::string& body) {
  // Turns '+' into a space and a valid %XX into its byte; a '%' without two hex digits after it
  // stays a literal character.
  auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> fields;
  std::string_view rest = body;
  // Empty pairs, such as those from "a=1&&b=2", are skipped; a pair without '=' keeps its name
  // with an empty value. Repeated names are all kept, because each ticked key checkbox arrives as
  // another "key" field.
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    fields.emplace_back(decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1)));
  }
  return fields;
}

// The first field with that name; a missing field and an empty one both give "", and callers treat
// "" as absent.
std::string formValue(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view name) {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return "";
}

// Returns markup that is already escaped, so callers must not escape it again.
std::string userLabel(const simUser& u) {
  return u.display.empty() ? esc(u.username) : esc(u.display) + "（" + esc(u.username) + "）";
}

// The named user, else the first: who the pages show when nobody has signed in to them.
simUser* pageUser(simCore& core, const std::string& named) {
  if (simUser* u = findUser(core.state, named)) return u;
  return core.state.users.empty() ? nullptr : &core.state.users.front();
}

// Shows an empty group as the default group; the result is raw text that callers escape.
std::string groupLabel(const std::string& group) { return group.empty() ? "默认分组" : group; }

std::string allowance(const simKey& k) { return k.unlimited ? "无限额度" : "剩余 " + money(k.remain); }

// A flow that can no longer be approved gets a page that says why; true when it was sent.
bool settledFlowPage(deviceFlow& f, httplib::Response& res) {
  switch (currentStatus(f)) {
    case flowStatus::pending:
      return false;
    case flowStatus::approved:
      messagePage(res, 200, "已经授权", "这个授权码已经完成授权，可以关闭此页面。");
      break;
    case flowStatus::denied:
      messagePage(res, 200, "已拒绝授权", "这个授权码已被拒绝。");
      break;
    case flowStatus::expired:
      messagePage(res, 410, "授权码已过期", "请回到 Veltrania 助手重新获取授权码。");
      break;
  }
  return true;
}

void devicePage(simCore& core, const httplib::Request& req, httplib::Response& res) {
  // Looks the flow up by its user code. The empty-code check follows the lookup, so a request
  // without ?code= gets the same 404 as an unknown code.
  deviceFlow* f = findFlow(core, "", req.get_param_value("code"));
  if (!f || req.get_param_value("code").empty())
    return messagePage(res, 404, "授权码无效", "没有找到这个授权码，请回到 Veltrania 助手重新获取。");
  if (settledFlowPage(*f, res)) return;
  // A flow that adds keys is tied to the user who started it; a sign-in lets ?user= choose the
  // account and falls back to the first user.
  simUser* user = f->add ? findUser(core.state, f->user) : pageUser(core, req.get_param_value("user"));
  if (!user) return messagePage(res, 404, "没有账号", "模拟中转站里没有任何用户，请先用 PUT /_sim/state 添加。");

  // The app token the add flow started from, used only to tag the keys it already holds as
  // granted.
  const appToken* addTo = nullptr;
  for (const auto& t : user->appTokens)
    if (f->add && t.token == f->startToken) addTo = &t;

  std::string b;
  b += f->add ? "<h1>为 Veltrania 助手添加令牌</h1>" : "<h1>授权 Veltrania 助手登录</h1>";
  b += "<p class=\"muted\">设备：" + esc(f->device) + "</p>";
  b += "<div class=\"code\">" + esc(f->userCode) + "</div>";
  b += "<p class=\"muted\">请确认上面的授权码与 Veltrania 助手中显示的一致。</p>";
  b += "<p>账号：" + userLabel(*user);
  // The account switch links appear only for a sign-in and only when there is another user to
  // switch to.
  if (!f->add && core.state.users.size() > 1) {
    b += " <span class=\"muted\">切换账号：";
    for (const auto& u : core.state.users)
      if (&u != user)
        b += "<a href=\"/device?code=" + urlEncode(f->userCode) + "&amp;user=" + urlEncode(u.username) + "\">" +
             esc(u.username) + "</a> ";
    b += "</span>";
  }
  b += "</p><form method=\"post\" action=\"/device/confirm\">";
  b += "<input type=\"hidden\" name=\"code\" value=\"" + esc(f->userCode) + "\">";
  b += "<input type=\"hidden\" name=\"user\" value=\"" + esc(user->username) + "\">";
  b += "<p>选择要授权给 Veltrania 助手的令牌：</p>";
  bool ticked = false;
  for (const auto& k : user->keys) {
    bool enabled = k.status == 1;
    bool already = addTo && std::find(addTo->keys.begin(), addTo->keys.end(), k.id) != addTo->keys.end();
    // A sign-in ticks the first usable key, so that one click on 确认授权 is enough.
    bool tick = !f->add && enabled && !ticked;
    ticked = ticked || tick;
    // Each checkbox posts the key's numeric id as a "key" field; a browser does not submit
    // disabled controls, so a disabled key cannot be sent from this form.
    b += "<label class=\"key\"><input type=\"checkbox\" name=\"key\" value=\"" + std::to_string(k.id) + "\"" +
         (tick ? " checked" : "") + (enabled ? "" : " disabled") + "><span>" + esc(k.name) + "<span class=\"tag\">" +
         esc(groupLabel(k.group)) + "</span>" + (already ? "<span class=\"tag\">已授权</span>" : "") +
         (enabled ? "" : "<span class=\"tag\">已停用</span>") + "<small>" + esc(k.key) + " · " + allowance(k) +
         "</small></span></label>";
  }
  // The new key box is ticked when the user has no keys, so the form can be submitted as it
  // stands.
  b += "<label class=\"key\"><input type=\"checkbox\" name=\"new_key\" value=\"1\"" +
       std::string(user->keys.empty() ? " checked" : "") +
       "><span>新建令牌<small>名称 <input type=\"text\" name=\"new_key_name\" value=\"Veltrania 助手\"></small></span>"
       "</label>";
  // Both buttons post the same form; the deny button's formaction sends it to /device/deny instead
  // of /device/confirm.
  b += "<div class=\"actions\"><button class=\"primary\" type=\"submit\">确认授权</button>"
       "<button class=\"secondary\" type=\"submit\" formaction=\"/device/deny\">拒绝</button></div></form>";
  sendHtml(res, 200, page("设备授权", b));
}

void confirmPage(simCore& core, const httplib::Request& req, httplib::Response& res) {
  auto fields = formFields(req.body);
  deviceFlow* f = findFlow(core, "", formValue(fields, "code"));
  if (!f || formValue(fields, "code").empty())
    return messagePage(res, 404, "授权码无效", "没有找到这个授权码，请回到 Veltrania 助手重新获取。");
  if (settledFlowPage(*f, res)) return;
  // The user comes back from the hidden field that devicePage wrote, so the confirmation goes to
  // the account the page showed.
  simUser* user = f->add ? findUser(core.state, f->user) : pageUser(core, formValue(fields, "user"));
  if (!user) return messagePage(res, 404, "没有账号", "模拟中转站里没有这个用户。");

  // The ticked keys in the order the page lists them, whatever order the browser sent.
  std::vector<std::int64_t> ids;
  for (const auto& k : user->keys) {
    // Ids are compared as text; with keys 7 and 9 and a body of "key=9&key=7", ids becomes [7, 9].
    bool picked = std::any_of(fields.begin(), fields.end(),
                              [&](const auto& kv) { return kv.first == "key" && kv.second == std::to_string(k.id); });
    if (picked) ids.push_back(k.id);
  }
  // A requested new key is created before the empty check, and its id is appended after the ticked
  // keys.
  if (formValue(fields, "new_key") == "1") {
    std::string name = formValue(fields, "new_key_name");
    ids.push_back(createKey(core, *user, name.empty() ? "Veltrania 助手" : name).id);
  }
  // Nothing ticked and no new key is a 400 with a link back to the same code's page; the flow
  // stays pending.
  if (ids.empty()) {
    return sendHtml(res, 400,
                    page("请选择令牌",
                         "<h1>请选择令牌</h1><p>请至少勾选一个令牌，或者新建一个令牌。</p><p><a href=\"/device?code=" +
                             urlEncode(f->userCode) + "\">返回</a></p>"));
  }
  // The flow is approved with the collected ids only after at least one is known.
  approveFlow(core, *f, *user, ids);
  std::string text = "已授权 " + std::to_string(ids.size()) + " 个令牌。";
  text += f->add ? "新令牌会出现在 Veltrania 助手的账户里。" : "现在可以回到 Veltrania 助手，它会自动完成登录。";
  messagePage(res, 200, "授权成功", text);
}

void denyPage(simCore& core, const httplib::Request& req, httplib::Response& res) {
  auto fields = formFields(req.body);
  deviceFlow* f = findFlow(core, "", formValue(fields, "code"));
  if (!f || formValue(fields, "code").empty())
    return messagePage(res, 404, "授权码无效", "没有找到这个授权码，请回到 Veltrania 助手重新获取。");
  if (settledFlowPage(*f, res)) return;
  // Reached only for a pending flow, so an approved or expired flow is never turned into a denied
  // one.
  f->status = flowStatus::denied;
  messagePage(res, 200, "已拒绝授权", "Veltrania 助手不会获得这个账号的授权。");
}

void walletPage(simCore& core, const httplib::Request& req, httplib::Response& res) {
  // Like keysPage, shows the ?user= account or else the first user, with no sign-in.
  simUser* u = pageUser(core, req.get_param_value("user"));
  if (!u) return messagePage(res, 404, "没有账号", "模拟中转站里没有任何用户。");
  std::string b = "<h1>钱包</h1><p class=\"muted\">账号：" + userLabel(*u) + "</p>";
  // Balance and total spending come straight from the user's record.
  b += "<table><tr><th>当前余额</th><th>累计消费</th></tr><tr><td class=\"amount\">" + money(u->balance) +
       "</td><td class=\"amount\">" + money(u->used) + "</td></tr></table>";
  b += "<div class=\"notice\">这是本地模拟的中转站，不能真的充值。要改余额，请用控制接口 PUT /_sim/state。</div>";
  sendHtml(res, 200, page("钱包", b));
}

void keysPage(simCore& core, const httplib::Request& req, httplib::Response& res) {
  simUser* u = pageUser(core, req.get_param_value("user"));
  if (!u) return messagePage(res, 404, "没有账号", "模拟中转站里没有任何用户。");
  std::string b = "<h1>令牌管理</h1><p class=\"muted\">账号：" + userLabel(*u) + "</p>";
  b += "<table><tr><th>名称</th><th>令牌</th><th>分组</th><th>额度</th><th>状态</th></tr>";
  // Every key is listed, enabled or not, with its status in the last column.
  for (const auto& k : u->keys) {
    b += "<tr><td>" + esc(k.name) + "</td><td><code>" + esc(k.key) + "</code></td><td>" + esc(groupLabel(k.group)) +
         "</td><td>" + allowance(k) + "</td><td>" + (k.status == 1 ? "启用" : "停用") + "</td></tr>";
  }
  b += "</table>";
  if (u->keys.empty()) b += "<p class=\"muted\">还没有令牌。</p>";
  sendHtml(res, 200, page("令牌管理", b));
}

void startPage(simCore& core, httplib::Response& res) {
  std::string b = "<h1>Veltrania 中转站（本地模拟）</h1><p class=\"muted\">" + esc(core.origin) + "</p>";
  b += "<p><a href=\"/console/wallet\">钱包</a> · <a href=\"/console/keys\">令牌管理</a></p>";
  std::string waiting;
  // Only flows still pending are linked; each link carries the user code, URL-encoded for the
  // query and escaped for the text.
  for (auto& f : core.flows)
    if (currentStatus(f) == flowStatus::pending)
      waiting += "<li><a href=\"/device?code=" + urlEncode(f.userCode) + "\">" + esc(f.userCode) + "</a> " +
                 esc(f.device) + (f.add ? "（添加令牌）" : "") + "</li>";
  b += waiting.empty() ? "<p class=\"muted\">没有等待授权的设备。</p>"
                       : "<p>等待授权的设备：</p><ul>" + waiting + "</ul>";
  sendHtml(res, 200, page("首页", b));
}

}  // namespace

bool handlePage(simCore& core, const httplib::Request& req, httplib::Response& res) {
  // HEAD is served like GET.
  bool get = req.method == "GET" || req.method == "HEAD";
  bool post = req.method == "POST";
  // The lock is held for the whole page build, because the flow and user pointers the handlers
  // look up point into core's state.
  std::lock_guard lock(core.mu);
  if (get && req.path == "/")
    startPage(core, res);
  else if (get && req.path == "/device")
    devicePage(core, req, res);
  else if (post && req.path == "/device/confirm")
    confirmPage(core, req, res);
  else if (post && req.path == "/device/deny")
    denyPage(core, req, res);
  else if (get && req.path == "/console/wallet")
    walletPage(core, req, res);
  else if (get && req.path == "/console/keys")
    keysPage(core, req, res);
  else
    return false;
  return true;
}

}  // namespace veltrania::relaysim
