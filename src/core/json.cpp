#include "core/json.h"

#include <set>
#include <string>

namespace lumaret {

using nlohmann::json;

namespace {

constexpr int kRefused = 101;  // the library's number for a text that cannot be parsed

[[noreturn]] void refuse(const std::string& why) {
  throw json::parse_error::create(kRefused, 0, why, nullptr);
}

// Watches the parser's events: refuses a container that would nest deeper than the limit and,
// when asked to, a key that its object already has.
class Guard {
 public:
  explicit Guard(bool unique_keys) : unique_keys_(unique_keys) {}

  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (depth >= kJsonDepthLimit) refuse("JSON nested too deeply");
        if (event == json::parse_event_t::object_start) keys_.emplace_back();
        break;
      case json::parse_event_t::object_end:
        keys_.pop_back();
        break;
      case json::parse_event_t::key:
        if (unique_keys_ && !keys_.back().insert(parsed.get<std::string>()).second) {
          refuse("JSON object with a duplicate key");
        }
        break;
      default:
        break;
    }
    return true;
  }

 private:
  bool unique_keys_;
  std::vector<std::set<std::string>> keys_;  // the keys of each open object, innermost last
};

json parse(const char* begin, const char* end, bool unique_keys) {
  Guard guard(unique_keys);
  return json::parse(begin, end, std::ref(guard));
}

const char* chars(const std::vector<unsigned char>& bytes) {
  return reinterpret_cast<const char*>(bytes.data());
}

}  // namespace

json read_json(std::string_view text) {
  return parse(text.data(), text.data() + text.size(), false);
}

json read_json(const std::vector<unsigned char>& bytes) {
  return parse(chars(bytes), chars(bytes) + bytes.size(), false);
}

json read_signed_json(const std::vector<unsigned char>& bytes) {
  return parse(chars(bytes), chars(bytes) + bytes.size(), true);
}

}  // namespace lumaret
