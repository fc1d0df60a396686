#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumaret {

// The reader of every JSON document that comes from outside the process: portal answers,
// signed manifests, session files, receipts, journals, version pointers, reports of a core.
// Stateless; any thread.

// How deeply arrays and objects may nest: far beyond the few levels of any real document; the
// limit only keeps a hostile text of brackets from costing memory and time in proportion to
// its size.
inline constexpr int kJsonDepthLimit = 64;

// Parses strict JSON (no comments, nothing after the value). A text that is not JSON, or whose
// arrays and objects nest deeper than `kJsonDepthLimit`, throws nlohmann::json::parse_error,
// so a caller treats a document that is too deep exactly like a broken one. The parser stops
// as soon as it reaches the limit.
nlohmann::json read_json(std::string_view text);
nlohmann::json read_json(const std::vector<unsigned char>& bytes);

// `read_json` for a signed document: an object that carries one key twice is refused too
// (nlohmann::json::parse_error), so no two parsers can read one signed text differently.
nlohmann::json read_signed_json(const std::vector<unsigned char>& bytes);

}  // namespace lumaret
