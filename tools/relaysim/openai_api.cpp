// The OpenAI-style API that Codex and the helper call with a key's secret: the model list (also as
// Codex's model catalog) and the responses stream; and under /elsewhere/v1/ a provider of the
// user's own, which takes any key.
#include "tools/relaysim/sim_core.h"
#include "tools/relaysim/sim_server.h"

namespace veltrania::relaysim {

namespace {

constexpr std::string_view elsewherePrefix = "/elsewhere/v1/";

// The smallest stream that completes a Codex turn: one finished assistant message, then the
// response's end (without it Codex reconnects five times and gives up). The relay and the
// stand-in send the same bytes every time, so that a test can look for the text in what Codex
// printed; which of the two Codex asked is in the request log.
constexpr std::string_view turnStream =
    R"(data: {"type":"response.output_item.done","item":{"type":"message","role":"assistant","id":"msg_1",)"
    R"("content":[{"type":"output_text","text":"你好！这是模拟的回答。"}]}})"
    "\n\n"
    R"(data: {"type":"response.completed","response":{"id":"resp_1"}})"
    "\n\n";

void openAiError(httplib::Response& res, int status, const std::string& message) {
  sendJson(res, status, {{"error", {{"message", message}, {"type", "invalid_request_error"}}}});
}

// Codex asks for its model catalog as GET <model_catalog_url>?client_version=<v> and reads only
// {"models":[…]}; the helper reads the usual list from the same path. Each catalog entry has the
// fields without which Codex warns about the model's metadata.
void sendModels(httplib::Response& res, const httplib::Request& req, const std::vector<std::string>& ids) {
  if (req.has_param("client_version")) {
    ojson models = ojson::array();
    int priority = 1;
    for (const auto& id : ids) {
      models.push_back({{"slug", id},
                        {"display_name", id},
                        {"supported_reasoning_levels", ojson::array({{{"effort", "high"}, {"description", "high"}}})},
                        {"shell_type", "shell_command"},
                        {"visibility", "list"},
                        {"supported_in_api", true},
                        {"priority", priority++},
                        {"support_verbosity", false},
                        {"truncation_policy", {{"mode", "tokens"}, {"limit", 10000}}},
                        {"experimental_supported_tools", ojson::array()},
                        {"base_instructions", "You are a coding agent."}});
    }
    return sendJson(res, 200, {{"models", std::move(models)}});
  }
  ojson data = ojson::array();
  for (const auto& id : ids)
    data.push_back({{"id", id}, {"object", "model"}, {"created", 1735689600}, {"owned_by", ownerOf(id)}});
  sendJson(res, 200, {{"object", "list"}, {"data", std::move(data)}});
}

void sendTurn(httplib::Response& res) {
  res.status = 200;
  res.set_content(std::string(turnStream), "text/event-stream");
}

// The enabled key whose secret the request brings as its bearer; none after a 401 reply.
const simKey* bearerKey(simCore& core, const httplib::Request& req, httplib::Response& res) {
  const std::string auth = wireHeader(req, "Authorization").value_or("");
  constexpr std::string_view bearer = "Bearer ";
  if (!auth.starts_with(bearer)) {
    openAiError(res, 401, "未提供令牌");
    return nullptr;
  }
  keyRef k = findKeyBySecret(core.state, std::string_view(auth).substr(bearer.size()));
  if (!k.key) {
    openAiError(res, 401, "无效的令牌");
    return nullptr;
  }
  if (k.key->status != 1) {
    openAiError(res, 401, "该令牌状态不可用");
    return nullptr;
  }
  return k.key;
}

// The relay refuses a model the key's group does not offer before anything reaches a model.
void responses(simCore& core, const httplib::Request& req, httplib::Response& res, const simKey& key) {
  auto body = bodyObject(req);
  if (!body) return openAiError(res, 400, "请求格式错误");
  auto model = body->find("model");
  if (model == body->end() || !model->is_string()) return openAiError(res, 400, "请求缺少字段：model");
  auto offered = modelsOfGroup(core.state, key.group);
  if (std::find(offered.begin(), offered.end(), model->get<std::string>()) == offered.end())
    return openAiError(res, 400, "该分组下没有模型：" + model->get<std::string>());
  sendTurn(res);
}

void elsewhere(const httplib::Request& req, httplib::Response& res) {
  std::string_view sub = std::string_view(req.path).substr(elsewherePrefix.size());
  bool list = req.method == "GET" || req.method == "HEAD";
  if (sub == "models") return list ? sendModels(res, req, {}) : openAiError(res, 405, "Method not allowed");
  if (sub == "responses") return req.method == "POST" ? sendTurn(res) : openAiError(res, 405, "Method not allowed");
  openAiError(res, 404, "Not found");
}

}  // namespace

bool handleOpenAi(simCore& core, const httplib::Request& req, httplib::Response& res) {
  if (req.path.starts_with(elsewherePrefix)) {
    elsewhere(req, res);
    return true;
  }
  bool models = req.path == "/v1/models";
  if (!models && req.path != "/v1/responses") return false;
  bool methodFits = models ? req.method == "GET" || req.method == "HEAD" : req.method == "POST";
  if (!methodFits) {
    openAiError(res, 405, "Method not allowed");
    return true;
  }
  std::lock_guard lock(core.mu);
  const simKey* key = bearerKey(core, req, res);
  if (!key) return true;
  if (models) {
    sendModels(res, req, modelsOfGroup(core.state, key->group));
  } else {
    responses(core, req, res, *key);
  }
  return true;
}

}  // namespace veltrania::relaysim
