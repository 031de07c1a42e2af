// Reading the relay's JSON replies the way a lenient decoder does: a missing key or null leaves
// the field as it was; a value of the wrong type throws the JSON reader's own error. Integer
// fields are strict: a number that is not a whole one within the field's range is a reply the
// relay should never send (a fraction would be cut to another id, 1e300 has no integer at all),
// and throws malformedReply.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace veltrania {

// relayClient::call reports it as "中转站返回异常（HTTP %d）".
struct malformedReply : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How deep a reply's JSON may nest. The relay's replies nest a handful of levels; a hostile one
// of millions of brackets would cost seconds and hundreds of megabytes to read.
constexpr std::size_t maxReplyDepth = 64;

enum class replyRead { ok, malformed, late };
// Reads a reply's JSON into `out`: the whole text, or with `wholeText` false only its first value
// (as a stream reader takes it, anything after it is not looked at). Nesting deeper than
// maxReplyDepth is malformed. `late` is asked every few thousand values and once at the start;
// when it says the exchange's time is up, reading stops.
replyRead readReplyJson(std::string_view text, bool wholeText, const std::function<bool()>& late, nlohmann::json& out);

// The reply's text with every invalid UTF-8 sequence and every unpaired surrogate escape
// ("\ud800" without its partner) replaced by U+FFFD, so that one bad byte in a key's name does
// not make the whole reply unreadable.
std::string repairedJsonText(std::string_view text);

namespace fields {

template <class T>
struct isVector : std::false_type {};
template <class T>
struct isVector<std::vector<T>> : std::true_type {};

inline void requireObject(const nlohmann::json& obj) {
  if (!obj.is_object()) {
    throw nlohmann::json::type_error::create(302, "type must be object, but is " + std::string(obj.type_name()), &obj);
  }
}

template <class T>
T integer(const nlohmann::json& v) {
  if (!v.is_number()) return v.get<T>();  // the reader's own type error
  using limits = std::numeric_limits<T>;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(limits::max())) return static_cast<T>(u);
  } else if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= static_cast<std::int64_t>(limits::min()) && i <= static_cast<std::int64_t>(limits::max())) {
      return static_cast<T>(i);
    }
  }
  throw malformedReply("not an integer within range");
}

template <class T>
T value(const nlohmann::json& v) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return integer<T>(v);
  } else if constexpr (isVector<T>::value) {
    if (!v.is_array()) return v.get<T>();
    T out;
    for (const auto& item : v) out.push_back(value<typename T::value_type>(item));
    return out;
  } else {
    return v.get<T>();
  }
}

}  // namespace fields

template <class T>
void readField(const nlohmann::json& obj, const char* key, T& out) {
  fields::requireObject(obj);
  auto it = obj.find(key);
  if (it != obj.end() && !it->is_null()) out = fields::value<T>(*it);
}

template <class T>
void readField(const nlohmann::json& obj, const char* key, std::optional<T>& out) {
  fields::requireObject(obj);
  auto it = obj.find(key);
  if (it != obj.end() && !it->is_null()) out = fields::value<T>(*it);
}

}  // namespace veltrania
