// Reading the relay's JSON replies the way a lenient decoder does: a missing key or null leaves
// the field as it was; a value of the wrong type throws the JSON reader's own error.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace veltrania {

template <class T>
void readField(const nlohmann::json& obj, const char* key, T& out) {
  if (!obj.is_object()) throw nlohmann::json::type_error::create(302, "type must be object, but is " + std::string(obj.type_name()), &obj);
  auto it = obj.find(key);
  if (it != obj.end() && !it->is_null()) out = it->template get<T>();
}

template <class T>
void readField(const nlohmann::json& obj, const char* key, std::optional<T>& out) {
  if (!obj.is_object()) throw nlohmann::json::type_error::create(302, "type must be object, but is " + std::string(obj.type_name()), &obj);
  auto it = obj.find(key);
  if (it != obj.end() && !it->is_null()) out = it->template get<T>();
}

}  // namespace veltrania
