// The download mirrors of the Codex package: GET and HEAD /mirror/{label}/Codex-x64.msix serve a
// file of made-up bytes (mirror_bytes.h) with resumption and validators, for any label, and
// /_sim/mirror sets a label's file size, build and validator and queues misbehaviours for its next
// requests. The helper's download is
// tested against these; so is its resumption after every way a real mirror lets it down.
#include <charconv>
#include <ctime>
#include <limits>

#include "tools/relaysim/sim_core.h"
#include "tools/relaysim/sim_server.h"

namespace veltrania::relaysim {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view mirrorPrefix = "/mirror/";
constexpr std::string_view packageName = "Codex-x64.msix";
constexpr const char* packageType = "application/octet-stream";
constexpr const char* textType = "text/plain; charset=utf-8";
// Long enough for any test; bounded so that the stall's deadline stays far from the clock's limit.
constexpr std::int64_t maxStallMs = 24 * 3600 * 1000;

// Every kind with its parameters and their defaults; a null default is a required string.
const std::map<std::string, ojson>& behaviourKinds() {
  static const std::map<std::string, ojson> kinds = {
      {"no-length", {{"framing", "close"}}},
      {"ignore-range", ojson::object()},
      {"wrong-start", {{"by", 1048576}}},
      {"drop-after", {{"after", 1048576}}},
      {"stall-after", {{"after", 1048576}, {"stall_ms", 30000}}},
      {"status", {{"status", 503}, {"body", ""}}},
      {"redirect", {{"location", nullptr}, {"status", 302}}},
      {"slow", {{"bytes_per_second", 1048576}}},
      {"short-range", {{"bytes", 1048576}}},
  };
  return kinds;
}

void need(bool ok, const std::string& reason) {
  if (!ok) throw std::invalid_argument(reason);
}

// A behaviour from its JSON, checked and with every default filled in, so that the listing shows
// exactly what the mirror will do.
ojson parseBehaviour(const json& given) {
  need(given.is_object(), "behaviour must be an object");
  std::string kind = given.value("kind", "");
  const auto& kinds = behaviourKinds();
  auto known = kinds.find(kind);
  if (known == kinds.end()) {
    std::string names;
    for (const auto& [name, params] : kinds) names += (names.empty() ? "" : ", ") + name;
    throw std::invalid_argument("behaviour kind must be one of " + names);
  }
  ojson out = {{"kind", kind}};
  for (const auto& [name, v] : given.items())
    need(name == "kind" || known->second.contains(name), kind + " takes no " + name);
  for (const auto& [name, fallback] : known->second.items()) {
    auto v = given.find(name);
    bool text = fallback.is_null() || fallback.is_string();
    if (v == given.end()) {
      need(!fallback.is_null(), kind + " needs " + name);
      out[name] = fallback;
    } else if (text) {
      need(v->is_string(), name + " must be a string");
      out[name] = v->get<std::string>();
    } else {
      need(v->is_number_integer(), name + " must be a whole number");
      out[name] = v->get<std::int64_t>();
    }
    // Only wrong-start may shift backwards; every other number counts something.
    if (!text && name != "by") need(out[name].get<std::int64_t>() >= 0, name + " must not be negative");
  }
  if (kind == "no-length")
    need(out["framing"] == "close" || out["framing"] == "chunked", "framing must be close or chunked");
  if (kind == "slow") need(out["bytes_per_second"].get<std::int64_t>() > 0, "bytes_per_second must be at least 1");
  if (kind == "short-range") need(out["bytes"].get<std::int64_t>() > 0, "bytes must be at least 1");
  if (kind == "stall-after") need(out["stall_ms"].get<std::int64_t>() <= maxStallMs, "stall_ms must be a day at most");
  if (kind == "redirect") {
    auto s = out["status"].get<std::int64_t>();
    need(s == 301 || s == 302 || s == 303 || s == 307 || s == 308,
         "a redirect's status must be 301, 302, 303, 307 or 308");
    need(!out["location"].get<std::string>().empty(), "location must not be empty");
  }
  if (kind == "status") {
    auto s = out["status"].get<std::int64_t>();
    need(s >= 200 && s <= 599, "status must be 200 to 599");
    if (out["body"] == "") out["body"] = "simulated mirror reply " + std::to_string(s) + "\n";
  }
  return out;
}

ojson mirrorList(const simCore& core) {
  ojson list = ojson::array();
  for (const auto& [label, m] : core.mirrors) {
    ojson queue = ojson::array();
    for (const auto& b : m.queue) {
      ojson entry = b.params;
      entry["times"] = b.times < 0 ? ojson(nullptr) : ojson(b.times);
      queue.push_back(std::move(entry));
    }
    list.push_back({{"label", label},
                    {"size", m.size},
                    {"build", m.build},
                    {"validator", m.validator},
                    {"behaviours", std::move(queue)}});
  }
  return list;
}

// A label's new settings from a POST body; throws std::invalid_argument when they make no sense.
void configure(simCore& core, const json& body) {
  for (const auto& [name, v] : body.items())
    need(name == "label" || name == "size" || name == "build" || name == "validator" || name == "behaviour" ||
             name == "times",
         "unknown field " + name);
  auto label = body.find("label");
  need(label != body.end() && label->is_string() && !label->get<std::string>().empty(), "label is required");
  need(label->get<std::string>().find('/') == std::string::npos, "a label is one path segment, without /");
  mirrorLabel m;
  if (auto it = core.mirrors.find(label->get<std::string>()); it != core.mirrors.end()) m = it->second;
  if (auto size = body.find("size"); size != body.end()) {
    need(size->is_number_integer() && size->get<std::int64_t>() >= 0,
         "size must be a whole number of bytes, 0 or more");
    m.size = size->get<std::uint64_t>();
  }
  if (auto build = body.find("build"); build != body.end()) {
    need(build->is_number_integer() && build->get<std::int64_t>() >= 0, "build must be a whole number, 0 or more");
    m.build = build->get<std::uint64_t>();
  }
  if (auto v = body.find("validator"); v != body.end()) {
    need(v->is_string() && (*v == "etag" || *v == "last-modified" || *v == "none"),
         "validator must be etag, last-modified or none");
    m.validator = v->get<std::string>();
  }
  auto times = body.find("times");
  if (auto b = body.find("behaviour"); b != body.end()) {
    mirrorBehaviour queued{parseBehaviour(*b)};
    if (times != body.end() && !times->is_null()) {
      need(times->is_number_integer() && times->get<std::int64_t>() >= 1 &&
               times->get<std::int64_t>() <= std::numeric_limits<int>::max(),
           "times must be a whole number, at least 1");
      queued.times = times->get<int>();
    }
    m.queue.push_back(std::move(queued));
  } else {
    need(times == body.end(), "times goes with a behaviour");
  }
  core.mirrors[label->get<std::string>()] = std::move(m);
}

struct rangeAsk {
  std::uint64_t from = 0;
  std::optional<std::uint64_t> to;
};

bool number(std::string_view s, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// "bytes=N-", what the helper sends, and "bytes=N-M". Other forms (a suffix, several ranges) are
// ignored, as HTTP lets a server do, and get the whole file.
std::optional<rangeAsk> askedRange(const httplib::Request& req) {
  std::string value = req.get_header_value("Range");
  std::string_view s = value;
  if (!s.starts_with("bytes=")) return std::nullopt;
  s.remove_prefix(6);
  auto dash = s.find('-');
  rangeAsk r;
  if (dash == std::string_view::npos || !number(s.substr(0, dash), r.from)) return std::nullopt;
  if (std::string_view last = s.substr(dash + 1); !last.empty()) {
    std::uint64_t to = 0;
    if (!number(last, to) || to < r.from) return std::nullopt;
    r.to = to;
  }
  return r;
}

// Waits until `deadline` without holding the lock. False when the server stops first, or, when
// `watchClient`, the client goes away (so an abandoned stall frees its worker).
bool waitUntil(simCore& core, simClock::time_point deadline, bool watchClient) {
  std::unique_lock lock(core.mu);
  while (!core.stopping) {
    auto now = simClock::now();
    if (now >= deadline) return true;
    auto until = watchClient ? std::min(deadline, now + 50ms) : deadline;
    core.stopCv.wait_until(lock, until, [&] { return core.stopping; });
    if (watchClient && peerClosed()) return false;
  }
  return false;
}

// How a reply sends its part of the file.
struct bodyPlan {
  std::uint64_t build = 0;   // whose bytes
  std::uint64_t start = 0;   // file offset of the first body byte
  std::uint64_t length = 0;  // the body's length as announced
  std::uint64_t sends = 0;   // bytes sent before the body ends; less than `length` cuts it short
  bool stall = false;        // a short body stalls for `stallMs` before the connection ends
  std::int64_t stallMs = 0;
  std::uint64_t bytesPerSecond = 0;  // 0: as fast as the client reads
};

// The content provider of a file reply; httplib calls it with the bytes written so far until it
// says done, on the thread that serves the connection.
class bodyWriter {
 public:
  bodyWriter(simCore& core, const bodyPlan& plan) : core_(&core), plan_(plan), run_(std::make_shared<run>()) {
    std::uint64_t chunk = plan.bytesPerSecond > 0 ? std::max<std::uint64_t>(plan.bytesPerSecond / 20, 1) : 65536;
    run_->buf.resize(std::min<std::uint64_t>(chunk, 65536));
  }

  bool operator()(size_t written, httplib::DataSink& sink) const {
    if (written >= plan_.sends) {
      if (plan_.sends == plan_.length) {
        sink.done();
        return true;
      }
      if (plan_.stall) waitUntil(*core_, simClock::now() + std::chrono::milliseconds(plan_.stallMs), true);
      dropConnection();
      return false;
    }
    if (written == 0) run_->began = simClock::now();
    if (plan_.bytesPerSecond > 0) {
      auto due = run_->began + std::chrono::duration_cast<simClock::duration>(std::chrono::duration<double>(
                                   static_cast<double>(written) / static_cast<double>(plan_.bytesPerSecond)));
      if (!waitUntil(*core_, due, false)) return false;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(run_->buf.size(), plan_.sends - written));
    fillMirrorBytes(plan_.start + written, run_->buf.data(), n, plan_.build);
    return sink.write(run_->buf.data(), n);
  }

 private:
  struct run {
    std::vector<char> buf;
    simClock::time_point began;
  };
  simCore* core_;
  bodyPlan plan_;
  std::shared_ptr<run> run_;  // httplib copies the provider; every copy shares one run
};

void replyText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, textType);
}

// What identifies a label's copy of the file: a strong ETag made of its build and size, or a
// Last-Modified date a day later for each build.
std::string validatorFor(const mirrorLabel& m) {
  if (m.validator == "etag") return "\"" + std::to_string(m.build) + "-" + std::to_string(m.size) + "\"";
  if (m.validator != "last-modified") return "";
  std::time_t at = 1793491200 + static_cast<std::time_t>(m.build % 100000) * 86400;  // from 1 November 2026
  std::tm t{};
  gmtime_r(&at, &t);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &t);
  return text;
}

// The file, or the part of it asked for, as `misbehaviour` (null for none) bends the reply. A
// range goes with an If-Range only while that names the copy the label serves now.
void replyFile(simCore& core, const httplib::Request& req, httplib::Response& res, const mirrorLabel& m,
               const ojson& misbehaviour) {
  const std::uint64_t size = m.size;
  std::string kind = misbehaviour.is_null() ? "" : misbehaviour["kind"].get<std::string>();
  std::optional<rangeAsk> range = askedRange(req);
  const std::string validator = validatorFor(m);
  if (req.has_header("If-Range") && (validator.empty() || req.get_header_value("If-Range") != validator)) range.reset();
  if (kind == "no-length" || kind == "ignore-range") range.reset();
  if (kind == "wrong-start") {
    // Saturating both ways: a shift off either end of the numbers is off that end of the file.
    std::uint64_t from = range ? range->from : 0;
    auto by = misbehaviour["by"].get<std::int64_t>();
    std::uint64_t shift = by < 0 ? ~static_cast<std::uint64_t>(by) + 1 : static_cast<std::uint64_t>(by);
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    from = by < 0 ? from - std::min(from, shift) : from + std::min(shift, max - from);
    range = rangeAsk{from, std::nullopt};
  }
  if (range && range->from >= size) {
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return replyText(res, 416, "the range starts at or past the end of the file\n");
  }

  bodyPlan plan;
  plan.build = m.build;
  if (range) {
    plan.start = range->from;
    std::uint64_t last = range->to ? std::min(*range->to, size - 1) : size - 1;
    // Less than was asked for, honestly labelled, as HTTP allows.
    if (kind == "short-range") last = std::min(last, plan.start + misbehaviour["bytes"].get<std::uint64_t>() - 1);
    plan.length = last + 1 - plan.start;
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(plan.start) + "-" + std::to_string(last) + "/" + std::to_string(size));
  } else {
    plan.length = size;
    res.status = 200;
  }
  plan.sends = plan.length;
  if (kind == "drop-after" || kind == "stall-after")
    plan.sends = std::min(plan.length, misbehaviour["after"].get<std::uint64_t>());
  if (kind == "stall-after") {
    plan.stall = true;
    plan.stallMs = misbehaviour["stall_ms"].get<std::int64_t>();
  }
  if (kind == "slow") plan.bytesPerSecond = misbehaviour["bytes_per_second"].get<std::uint64_t>();

  // A mirror that ignores ranges says so; httplib would otherwise claim "bytes" on a HEAD.
  res.set_header("Accept-Ranges", kind == "no-length" || kind == "ignore-range" ? "none" : "bytes");
  if (!validator.empty()) res.set_header(m.validator == "etag" ? "ETag" : "Last-Modified", validator);
  if (kind != "no-length") {
    res.set_header("Content-Length", std::to_string(plan.length));
  } else if (misbehaviour["framing"] == "chunked") {
    return res.set_chunked_content_provider(packageType, bodyWriter(core, plan));
  } else {
    // Without a length the body ends where the connection does.
    res.set_header("Connection", "close");
  }
  // Without a length of its own, httplib leaves the headers above and the body as they are.
  res.set_content_provider(packageType, bodyWriter(core, plan));
}

}  // namespace

bool isMirrorPath(std::string_view path) { return path.starts_with(mirrorPrefix); }

void handleMirror(simCore& core, const httplib::Request& req, httplib::Response& res) {
  std::string_view rest = std::string_view(req.path).substr(mirrorPrefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || rest.substr(slash + 1) != packageName)
    return replyText(res, 404, "no such file on this mirror\n");
  if (req.method != "GET" && req.method != "HEAD") {
    res.set_header("Allow", "GET, HEAD");
    return replyText(res, 405, "use GET or HEAD\n");
  }
  mirrorLabel label;
  ojson misbehaviour;
  {
    std::lock_guard lock(core.mu);
    if (auto it = core.mirrors.find(std::string(rest.substr(0, slash))); it != core.mirrors.end()) {
      label.size = it->second.size;
      label.build = it->second.build;
      label.validator = it->second.validator;
      auto& queue = it->second.queue;
      if (!queue.empty()) {
        misbehaviour = queue.front().params;
        if (queue.front().times > 0 && --queue.front().times == 0) queue.erase(queue.begin());
      }
    }
  }
  std::string kind = misbehaviour.is_null() ? "" : misbehaviour["kind"].get<std::string>();
  if (kind == "status")
    return replyText(res, misbehaviour["status"].get<int>(), misbehaviour["body"].get<std::string>());
  if (kind == "redirect") {
    res.status = misbehaviour["status"].get<int>();
    res.set_header("Location", misbehaviour["location"].get<std::string>());
    return;
  }
  replyFile(core, req, res, label, misbehaviour);
}

void handleMirrorControl(simCore& core, const httplib::Request& req, httplib::Response& res) {
  if (req.method == "DELETE") {
    core.mirrors.clear();
  } else if (req.method == "POST") {
    auto body = bodyObject(req);
    if (!body) return sendJson(res, 400, {{"error", "the body must be a JSON object"}});
    try {
      configure(core, *body);
    } catch (const std::exception& e) {
      return sendJson(res, 400, {{"error", e.what()}});
    }
  } else if (req.method != "GET") {
    return sendJson(res, 405, {{"error", "use GET, POST or DELETE"}});
  }
  sendJson(res, 200, mirrorList(core));
}

void keepWhole(httplib::Response& res) {
  if (res.body.empty()) return;
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  res.headers.erase("Content-Length");
  res.set_header("Content-Length", std::to_string(body->size()));
  res.set_content_provider(type.empty() ? "text/plain" : type, [body](size_t, httplib::DataSink& sink) {
    bool ok = sink.write(body->data(), body->size());
    sink.done();
    return ok;
  });
}

}  // namespace veltrania::relaysim
