#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace lumaret::test {

// `object` with its member `key` set to `value`, or without that member when `value` is null:
// one difference from a valid document, for tables of refused answers.
inline nlohmann::json with_member(nlohmann::json object, const std::string& key,
                                  const nlohmann::json& value) {
  if (value.is_null()) {
    object.erase(key);
  } else {
    object[key] = value;
  }
  return object;
}

}  // namespace lumaret::test
