/*
 * Reads relay replies with a SAX builder that rebuilds the value as nlohmann's parser would, while
 * refusing nesting past maxReplyDepth and asking a lateness callback as it goes. Before reading,
 * repairedJsonText can rewrite the reply's text so that invalid UTF-8 and lone surrogate escapes
 * become U+FFFD instead of failing the parse. The builder's outcome stays malformed unless the
 * parse completes or lateness stopped it.
 */
#include "relay/fields.h"

#include "core/utf.h"

namespace veltrania {

namespace {

// The UTF-8 bytes of U+FFFD, written in place of an invalid sequence.
constexpr std::string_view replacementBytes = "\xEF\xBF\xBD";

// The code unit of a "\uXXXX" escape starting at text[at], or none when it is not one.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    char c = text[i];
    unsigned digit = c >= '0' && c <= '9'   ? c - '0'
                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : 16;
    if (digit == 16) return std::nullopt;
    unit = unit * 16 + digit;
  }
  return unit;
}

// A high unit (D800 to DBFF) must be followed by a low one (DC00 to DFFF) to form a pair.
bool isHigh(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Builds the value as nlohmann's own reader does, but keeps count of the depth and of the time.
class replyBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  replyBuilder(nlohmann::json& root, const std::function<bool()>& late) : root_(root), late_(late) {}

  // Becomes ok only through finished() and late only through tick; a parse error, a binary value
  // or the depth cap leave it malformed.
  replyRead outcome = replyRead::malformed;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override { return false; }  // JSON text has none
  bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
  // Keys count as events too, so an object of many keys still has lateness asked.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return tick();
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool start() { return tick(true); }
  void finished() { outcome = replyRead::ok; }

 private:
  nlohmann::json& root_;
  const std::function<bool()>& late_;
  std::vector<nlohmann::json*> open_;  // the arrays and objects being filled, outermost first
  std::string key_;
  std::size_t events_ = 0;

  // With `now` the callback is asked at once, otherwise on every 4096th event (4096, 8192, ...);
  // an empty `late` never stops reading.
  bool tick(bool now = false) {
    if ((now || ++events_ % 4096 == 0) && late_ && late_()) {
      outcome = replyRead::late;
      return false;
    }
    return true;
  }
  nlohmann::json* place(nlohmann::json v) {
    // The first value read becomes the root itself.
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    nlohmann::json& into = *open_.back();
    if (into.is_array()) {
      into.push_back(std::move(v));
      return &into.back();
    }
    // The slot is named by the last key event.
    nlohmann::json& slot = into[key_];  // a repeated key keeps its last value, as the reader does
    slot = std::move(v);
    return &slot;
  }
  bool put(auto&& v) {
    place(nlohmann::json(std::forward<decltype(v)>(v)));
    return tick();
  }
  // Each pointer in open_ stays valid because values are added only to the innermost open
  // container, never to one holding it, until that one is closed.
  bool open(nlohmann::json empty) {
    // With 64 containers open, the 65th start returns false and the reply is malformed.
    if (open_.size() >= maxReplyDepth) return false;
    open_.push_back(place(std::move(empty)));
    return tick();
  }
  bool close() {
    // The parser pairs every end with an earlier start, so open_ has an entry here.
    open_.pop_back();
    return tick();
  }
};

}  // namespace

replyRead readReplyJson(std::string_view text, bool wholeText, const std::function<bool()>& late, nlohmann::json& out) {
  replyBuilder builder(out, late);
  // Time already up: late, without reading any text.
  if (!builder.start()) return builder.outcome;
  // sax_parse's last argument makes it strict about trailing text only when wholeText is true.
  if (nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, wholeText)) builder.finished();
  return builder.outcome;
}

std::string repairedJsonText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t at = 0; at < text.size();) {
    char c = text[at];
    // A byte of 0x80 or more starts a multi-byte sequence: a valid one is copied whole, an invalid
    // one replaced, and ch.len bytes are skipped either way.
    if (static_cast<unsigned char>(c) >= 0x80) {
      utf8Char ch = decodeUtf8(text, at);
      if (ch.valid) {
        out.append(text.substr(at, ch.len));
      } else {
        out.append(replacementBytes);
      }
      at += ch.len;
      continue;
    }
    // A backslash inside a string is handled below and consumes its escaped character, so an
    // escaped quote never toggles inString.
    if (!inString || c != '\\') {
      if (c == '"') inString = !inString;
      out += c;
      ++at;
      continue;
    }
    auto unit = escapedUnit(text, at);
    if (!unit) {  // any other escape, kept as it is (the reader judges it)
      // A backslash as the very last byte is copied alone; at then passes the end and the loop
      // stops.
      out.append(text.substr(at, std::min<std::size_t>(2, text.size() - at)));
      at += 2;
      continue;
    }
    if (isHigh(*unit)) {
      auto next = escapedUnit(text, at + 6);
      if (next && isLow(*next)) {
        out.append(text.substr(at, 12));
        at += 12;
        continue;
      }
    }
    out.append(isHigh(*unit) || isLow(*unit) ? std::string_view("\\ufffd") : text.substr(at, 6));
    at += 6;
  }
  return out;
}

}  // namespace veltrania
