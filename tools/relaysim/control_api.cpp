// The control API under /_sim/: JSON in and out, no authentication (the simulator listens on
// loopback). Tests use it to seed state, settle device flows, inject faults and read the request
// log; the README lists every call.
#include <cctype>

#include "tools/relaysim/sim_core.h"

namespace veltrania::relaysim {

namespace {

constexpr std::int64_t defaultExpiresIn = 600;

void fail(httplib::Response& res, int status, const std::string& message) {
  sendJson(res, status, {{"error", message}});
}

void ok(httplib::Response& res) { sendJson(res, 200, {{"ok", true}}); }

// The request body as a JSON object; an empty body counts as {}.
std::optional<json> controlBody(const httplib::Request& req, httplib::Response& res) {
  // An empty body counts as {}, so POST calls such as reset or config work with no body. When a
  // non-empty body is not an object, the 400 reply is already written and nullopt is returned, so
  // callers just return.
  if (req.body.empty()) return json::object();
  auto body = bodyObject(req);
  if (!body) fail(res, 400, "the body must be a JSON object");
  return body;
}

// A missing field and a field that is not a string both come back as the empty string, so callers
// cannot tell them apart from an empty value.
std::string stringField(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ojson headersJson(const std::vector<std::pair<std::string, std::string>>& headers) {
  ojson out = ojson::object();
  for (const auto& [name, value] : headers) out[name] = value;
  return out;
}

ojson faultJson(const simFault& f) {
  return {{"method", f.method},   {"path", f.path},        {"kind", f.kind},
          {"status", f.status},   {"body", f.body},        {"content_type", f.contentType},
          {"message", f.message}, {"delay_ms", f.delayMs}, {"drip_ms", f.dripMs},
          {"drip_head", f.dripHead}, {"times", f.times < 0 ? ojson(nullptr) : ojson(f.times)},
          {"headers", headersJson(f.headers)}};
}

ojson faultList(const simCore& core) {
  ojson list = ojson::array();
  for (const auto& f : core.faults) list.push_back(faultJson(f));
  return list;
}

// A fault from its JSON; throws std::invalid_argument with the reason when it makes no sense.
simFault parseFault(const json& body) {
  simFault f;
  f.path = body.value("path", "");
  if (!f.path.starts_with("/")) throw std::invalid_argument("path must start with /");
  f.method = body.value("method", "");
  // Upper-cased byte by byte, so "post" is stored as "POST"; an empty method stays empty.
  for (char& ch : f.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  f.kind = body.value("kind", "delay");
  // Each kind's default status; 0 means the kind takes no status, so the range check below is
  // skipped for delay and drop. For example, kind "html" with no status gets 502, while "delay"
  // with status 42 still passes.
  static const std::map<std::string, int> defaultStatus = {
      {"delay", 0}, {"envelope", 500}, {"html", 502}, {"drop", 0}, {"no-data", 200}, {"raw", 200}, {"drip", 200}};
  auto kind = defaultStatus.find(f.kind);
  if (kind == defaultStatus.end())
    throw std::invalid_argument("kind must be one of delay, envelope, html, drop, no-data, raw, drip");
  f.status = body.value("status", kind->second);
  if (kind->second != 0 && (f.status < 100 || f.status > 599)) throw std::invalid_argument("status must be 100 to 599");
  f.body = body.value("body", "");
  // Drip faults default to a JSON content type and every other kind defaults to plain text.
  f.contentType = body.value("content_type", f.kind == "drip" ? "application/json" : "text/plain");
  f.message = body.value("message", "模拟的故障");
  f.delayMs = body.value("delay_ms", 0);
  if (f.delayMs < 0) throw std::invalid_argument("delay_ms must not be negative");
  f.dripMs = body.value("drip_ms", 200);
  if (f.dripMs < 1 || f.dripMs > 60000) throw std::invalid_argument("drip_ms must be 1 to 60000");
  f.dripHead = body.value("drip_head", false);
  // A headers value that is not an object is ignored without error, but any non-string value
  // inside an object rejects the whole fault.
  if (auto it = body.find("headers"); it != body.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) throw std::invalid_argument("headers must map names to strings");
      f.headers.emplace_back(name, value.get<std::string>());
    }
  }
  // An absent or null times leaves the simFault default. A non-number makes get throw a json
  // exception, which the catch in faults turns into a 400 like the invalid_argument cases.
  if (auto it = body.find("times"); it != body.end() && !it->is_null()) {
    f.times = it->get<int>();
    if (f.times < 1) throw std::invalid_argument("times must be at least 1");
  }
  return f;
}

void faults(simCore& core, const httplib::Request& req, httplib::Response& res) {
  // Every branch replies with the whole fault list as it now stands, so POST shows the new fault
  // at the end of the list and DELETE replies with an empty array.
  if (req.method == "GET") return sendJson(res, 200, faultList(core));
  if (req.method == "DELETE") {
    core.faults.clear();
    return sendJson(res, 200, faultList(core));
  }
  if (req.method != "POST") return fail(res, 405, "use GET, POST or DELETE");
  auto body = controlBody(req, res);
  if (!body) return;
  try {
    core.faults.push_back(parseFault(*body));
  } catch (const std::exception& e) {
    return fail(res, 400, e.what());
  }
  sendJson(res, 200, faultList(core));
}

void requests(simCore& core, const httplib::Request& req, httplib::Response& res) {
  if (req.method == "DELETE") {
    core.requests.clear();
    return ok(res);
  }
  if (req.method != "GET") return fail(res, 405, "use GET or DELETE");
  ojson list = ojson::array();
  for (const auto& r : core.requests) list.push_back(r);
  sendJson(res, 200, list);
}

void state(simCore& core, const httplib::Request& req, httplib::Response& res) {
  if (req.method == "GET") return sendJson(res, 200, stateJson(core.state));
  if (req.method != "PUT") return fail(res, 405, "use GET or PUT");
  auto body = controlBody(req, res);
  if (!body) return;
  std::string err;
  // parseState fills err on failure, and core.state is only replaced once the whole body has
  // parsed, so a bad PUT leaves the old state in place.
  auto s = parseState(*body, err);
  if (!s) return fail(res, 400, err);
  // core.initial is left alone, so reset goes back to the startup state, not to the state given by
  // this PUT.
  core.state = std::move(*s);
  ok(res);
}

void config(simCore& core, const httplib::Request& req, httplib::Response& res) {
  if (req.method == "POST" || req.method == "PUT") {
    auto body = controlBody(req, res);
    if (!body) return;
    if (auto it = body->find("expires_in"); it != body->end()) {
      // Only whole numbers of 0 or more are accepted: 1.5, -3 and "600" all get 400.
      if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
        return fail(res, 400, "expires_in must be a whole number of seconds, 0 or more");
      core.expiresIn = it->get<std::int64_t>();
    }
    if (auto it = body->find("proxy_auth"); it != body->end()) {
      // A non-string value becomes "-", which has no colon and so fails the check below. "" clears
      // the setting and "u:p" is stored as given.
      std::string auth = it->is_string() ? it->get<std::string>() : "-";
      if (!auth.empty() && auth.find(':') == std::string::npos) {
        return fail(res, 400, "proxy_auth must be \"user:password\", or \"\" for none");
      }
      core.proxyAuth = auth;
    }
  } else if (req.method != "GET") {
    return fail(res, 405, "use GET or POST");
  }
  // GET, POST and PUT all end here, so a change is echoed back with the values now in force.
  sendJson(res, 200, {{"expires_in", core.expiresIn}, {"proxy_auth", core.proxyAuth}});
}

// The user a sign-in flow is approved for: the one named, else the first.
simUser* approvingUser(simCore& core, deviceFlow& f, const std::string& named, httplib::Response& res) {
  // An add-mode flow belongs to the account it was started for. Naming any other user gives 409,
  // and the flow fails with 404 if that account has since gone from the state.
  if (f.add) {
    if (!named.empty() && named != f.user) {
      fail(res, 409, "this flow adds keys to " + f.user + "'s account, not " + named + "'s");
      return nullptr;
    }
    simUser* u = findUser(core.state, f.user);
    if (!u) fail(res, 404, "the flow's user " + f.user + " is gone");
    return u;
  }
  // With no name given, the first user in the state approves.
  if (named.empty()) {
    if (core.state.users.empty()) fail(res, 404, "there is no user to approve for");
    return core.state.users.empty() ? nullptr : &core.state.users.front();
  }
  simUser* u = findUser(core.state, named);
  if (!u) fail(res, 404, "no user " + named);
  return u;
}

void approve(simCore& core, deviceFlow& f, const json& body, httplib::Response& res) {
  simUser* user = approvingUser(core, f, stringField(body, "user"), res);
  if (!user) return;
  std::vector<std::int64_t> ids;
  // Each listed id must be a key of the approving user. An unknown id finds no user and so also
  // gets 400, and a non-number id throws a json exception that handleControl turns into 400. When
  // token_ids is absent or null, the user's first key is used, or none if the user has no keys.
  if (auto it = body.find("token_ids"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) return fail(res, 400, "token_ids must be an array of key ids");
    for (const auto& v : *it) {
      std::int64_t id = v.get<std::int64_t>();
      if (findKey(core.state, id).user != user)
        return fail(res, 400, "key " + std::to_string(id) + " is not " + user->username + "'s");
      ids.push_back(id);
    }
  } else if (!user->keys.empty()) {
    ids.push_back(user->keys.front().id);
  }
  // The new key is created before approval and its id is placed after any listed ids.
  if (auto it = body.find("new_key"); it != body.end() && it->is_string())
    ids.push_back(createKey(core, *user, it->get<std::string>()).id);
  approveFlow(core, f, *user, std::move(ids));
  sendJson(res, 200, flowJson(f));
}

void flows(simCore& core, const httplib::Request& req, httplib::Response& res, std::string_view action) {
  // With no action, this lists every flow and takes GET only.
  if (action.empty()) {
    if (req.method != "GET") return fail(res, 405, "use GET");
    ojson list = ojson::array();
    for (auto& f : core.flows) list.push_back(flowJson(f));
    return sendJson(res, 200, list);
  }
  if (req.method != "POST") return fail(res, 405, "use POST");
  auto body = controlBody(req, res);
  if (!body) return;
  deviceFlow* f = findFlow(core, stringField(*body, "device_code"), stringField(*body, "user_code"));
  if (!f) return fail(res, 404, "no such flow");
  // expire acts on a flow in any status, with no pending check, unlike approve and deny.
  if (action == "expire") {
    f->status = flowStatus::expired;
    return sendJson(res, 200, flowJson(*f));
  }
  if (action != "approve" && action != "deny") return fail(res, 404, "unknown control path");
  // currentStatus decides here, not the stored status. Approve and deny only act on a flow it
  // reports as pending; otherwise the 409 reply names that status.
  if (flowStatus st = currentStatus(*f); st != flowStatus::pending)
    return fail(res, 409, std::string("the flow is ") + flowStatusName(st));
  if (action == "deny") {
    f->status = flowStatus::denied;
    return sendJson(res, 200, flowJson(*f));
  }
  approve(core, *f, *body, res);
}

void reset(simCore& core) {
  // The state goes back to the one main started with (seeded or loaded from --state). Flows,
  // faults, the request log and mirrors are emptied, and config returns to its defaults.
  core.state = core.initial;
  core.flows.clear();
  core.faults.clear();
  core.requests.clear();
  core.mirrors.clear();
  core.expiresIn = defaultExpiresIn;
  core.proxyAuth.clear();
}

}  // namespace

void handleControl(simCore& core, const httplib::Request& req, httplib::Response& res) {
  // Drops the leading "/_sim/" (six characters); the min keeps a path shorter than that from
  // throwing in substr.
  std::string_view sub = std::string_view(req.path).substr(std::min<std::size_t>(req.path.size(), 6));
  // Shutdown is answered without taking core.mu.
  if (sub == "shutdown") {
    if (req.method != "POST") return fail(res, 405, "use POST");
    ok(res);
    // The reply is written after this returns; stopping only closes the listening socket.
    core.requestShutdown();
    return;
  }
  // The other control calls hold core.mu for their whole run. handleApp takes the same lock, so
  // seeding or settling never interleaves with an app request.
  std::lock_guard lock(core.mu);
  try {
    if (sub == "reset") {
      if (req.method != "POST") return fail(res, 405, "use POST");
      reset(core);
      return ok(res);
    }
    if (sub == "state") return state(core, req, res);
    if (sub == "config") return config(core, req, res);
    if (sub == "faults") return faults(core, req, res);
    if (sub == "requests") return requests(core, req, res);
    if (sub == "mirror") return handleMirrorControl(core, req, res);
    if (sub == "flows") return flows(core, req, res, "");
    // "flows/approve" passes "approve" as the action. An unknown action is only rejected after the
    // flow lookup, so with no matching flow it answers "no such flow".
    if (sub.starts_with("flows/")) return flows(core, req, res, sub.substr(6));
    fail(res, 404, "unknown control path");
  } catch (const json::exception& e) {
    // A field of the wrong type in the body.
    fail(res, 400, e.what());
  }
}

}  // namespace veltrania::relaysim
