/*
 * Runs read_json and read_signed_json over tables of JSON texts and compares how they end. A
 * reader call goes through outcome, which turns it into a word, so acceptance and refusal compare
 * as plain strings. Both readers share the nesting limit and the refusal of malformed text. They
 * part over repeated keys, which read_signed_json refuses and read_json accepts.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumaret {
namespace {

using nlohmann::json;

std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// `depth` containers, each opened by `open` and closed by `close`, around `inner`.
std::string nested(int depth, const std::string& open, const std::string& close,
                   const std::string& inner = "1") {
  // `inner` brings its own depth: nested(2, "[", "]") is [[1]], two levels, while "[]" as `inner`
  // makes three.
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// "ok", or "refused" when the reader threw the library's parse error.
template <typename Read>
std::string outcome(Read&& read) {
  // Another exception type leaves this function and fails the test, so refusals for depth and for
  // repeated keys must arrive as parse_error too.
  try {
    read();
    return "ok";
  } catch (const json::parse_error&) {
    return "refused";
  }
}

TEST(JsonReader, NestingIsBoundedWhatEverTheContainers) {
  struct Case {
    std::string what;
    std::string text;
    std::string expected;
  };
  const int limit = kJsonDepthLimit;
  // The limit counts containers open at once, not containers in total: the wide row holds limit +
  // 3 arrays, yet its deepest path is 1 + (limit - 1). In the mixed row a pair adds two levels, so
  // limit / 2 pairs and [1] reach limit + 1 when the limit is even.
  const std::vector<Case> cases = {
      {"arrays at the limit", nested(limit, "[", "]"), "ok"},
      {"arrays one deeper", nested(limit + 1, "[", "]"), "refused"},
      {"objects at the limit", nested(limit, "{\"a\":", "}"), "ok"},
      {"objects one deeper", nested(limit + 1, "{\"a\":", "}"), "refused"},
      {"mixed, one deeper", nested(limit / 2, "[{\"a\":", "}]", "[1]"), "refused"},
      {"an empty array one deeper", nested(limit, "[", "]", "[]"), "refused"},
      {"deep but wide enough", "[" + nested(limit - 1, "[", "]") + "," + nested(3, "[", "]") + "]",
       "ok"},
      // A hostile answer of brackets fills its whole size limit and is never closed.
      {"16 MiB of brackets", std::string(16777216, '['), "refused"},
      {"16 MiB of object openings", nested(4194304, "{\"\":", ""), "refused"},
      {"not JSON at all", "<html>", "refused"},
      {"trailing text", "{}x", "refused"},
      {"a comment", "{} // note", "refused"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { read_json(c.text); }), c.expected) << c.what;
    EXPECT_EQ(outcome([&] { read_json(bytes(c.text)); }), c.expected) << c.what;
    EXPECT_EQ(outcome([&] { read_signed_json(bytes(c.text)); }), c.expected) << c.what;
  }
}

TEST(JsonReader, ReadsTheDocumentItParses) {
  const std::string text = R"({"a":[1,{"b":"в"}],"c":null})";
  const json expected = json::parse(text);
  EXPECT_EQ(read_json(text), expected);
  EXPECT_EQ(read_signed_json(bytes(text)), expected);
}

TEST(JsonReader, ASignedDocumentMayNotCarryAKeyTwice) {
  struct Case {
    std::string what;
    std::string text;
    std::string signed_outcome;
  };
  // Keys are compared within one object, byte for byte: siblings, and a parent and its child, may
  // share a key.
  const std::vector<Case> cases = {
      {"a key twice at the top", R"({"version":"1.0.0","version":"9.9.9"})", "refused"},
      {"a key twice in a nested object", R"({"files":{"a":{"size":1,"size":2}}})", "refused"},
      {"a key twice after other keys", R"({"a":1,"b":2,"a":3})", "refused"},
      {"one key in sibling objects", R"({"a":{"k":1},"b":{"k":2},"c":[{"k":3},{"k":4}]})", "ok"},
      {"a key again after its object closed", R"({"a":{"a":{"a":1}},"b":1})", "ok"},
      {"keys that differ in case", R"({"Size":1,"size":2})", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { read_signed_json(bytes(c.text)); }), c.signed_outcome) << c.what;
    // Unsigned documents are read as the library reads them.
    EXPECT_EQ(outcome([&] { read_json(c.text); }), "ok") << c.what;
  }
}

}  // namespace
}  // namespace lumaret
