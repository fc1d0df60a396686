#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "setup/setup.h"
#include "support/expect_error.h"
#include "support/makers/installation_maker.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct BindingCase {
  const char* label;
  // The binding's text given the data directory's text; "-" for no file, "/" for a directory
  // in its place.
  std::string (*text)(const std::string& data_dir);
  bool required;
  std::string code;  // empty: accepted
  json details;
};

void PrintTo(const BindingCase& c, std::ostream* out) { *out << c.label; }

class ProfileBinding : public ::testing::TestWithParam<BindingCase> {};

TEST_P(ProfileBinding, AcceptsOnlyThisDataDirectory) {
  const BindingCase& c = GetParam();
  test::TempDir root;
  fs::create_directories(root / "program");
  fs::create_directories(root / "data");
  const std::string text = c.text(path_utf8(root / "data"));
  const fs::path file = root / "program" / "lumaret-install.json";
  if (text == "/") {
    fs::create_directories(file);
  } else if (text != "-") {
    root.write("program/lumaret-install.json", text);
  }
  Config config;
  config.install_dir = root / "program";
  config.data_dir = root / "data";
  const lumaret::Setup setup(config, "");
  const auto failure = test::diagnostic_of([&] { setup.verify_profile_binding(c.required); });
  if (c.code.empty()) {
    EXPECT_EQ(test::outcome_of([&] { setup.verify_profile_binding(c.required); }), test::kNoError)
        << c.label;
    return;
  }
  ASSERT_TRUE(failure) << c.label;
  EXPECT_EQ(failure->code, c.code) << c.label;
  EXPECT_EQ(failure->details, c.details) << c.label;
  if (text != "-" && text != "/") {
    EXPECT_EQ(test::read_text(file), text) << "left unchanged";
  }
}

std::string as_written(const std::string& data_dir) {
  return json{{"schema", 1}, {"data_dir", data_dir}}.dump();
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

const json kNone = json::object();

INSTANTIATE_TEST_SUITE_P(
    Table, ProfileBinding,
    ::testing::Values(
        BindingCase{"absent, not required", [](const std::string&) -> std::string { return "-"; },
                    false, "", kNone},
        BindingCase{"absent, required", [](const std::string&) -> std::string { return "-"; }, true,
                    "profile_binding_missing", kNone},
        BindingCase{"as an apply writes it", as_written, true, "", kNone},
        BindingCase{"the maker's text", [](const std::string& d) { return test::binding_text(d); },
                    true, "", kNone},
        BindingCase{"other letter case",
                    [](const std::string& d) { return as_written(ascii_upper(d)); }, true, "",
                    kNone},
        BindingCase{"schema 1.0 and unknown members",
                    [](const std::string& d) {
                      return R"({"schema":1.0,"x":[],"data_dir":)" + json(d).dump() + "}";
                    },
                    true, "", kNone},
        BindingCase{"schema 2",
                    [](const std::string& d) {
                      return json{{"schema", 2}, {"data_dir", d}}.dump();
                    },
                    false, "profile_binding_mismatch", kNone},
        BindingCase{"schema missing",
                    [](const std::string& d) {
                      return json{{"data_dir", d}}.dump();
                    },
                    false, "profile_binding_mismatch", kNone},
        BindingCase{"schema as text",
                    [](const std::string& d) {
                      return json{{"schema", "1"}, {"data_dir", d}}.dump();
                    },
                    false, "profile_binding_mismatch", kNone},
        BindingCase{"another data directory",
                    [](const std::string& d) { return as_written(d + "-other"); }, false,
                    "profile_binding_mismatch", kNone},
        BindingCase{"data_dir missing",
                    [](const std::string&) -> std::string { return R"({"schema":1})"; }, false,
                    "profile_binding_mismatch", kNone},
        BindingCase{"an array",
                    [](const std::string& d) { return json::array({as_written(d)}).dump(); }, false,
                    "profile_binding_mismatch", kNone},
        BindingCase{"not json",
                    [](const std::string&) -> std::string { return "{\"schema\":1,"; },
                    false,
                    "profile_binding_invalid",
                    {{"json_error_id", 101}}},
        BindingCase{"a directory in its place",
                    [](const std::string&) -> std::string { return "/"; }, false,
                    "profile_binding_invalid", kNone},
        BindingCase{"over 16 MiB",
                    [](const std::string& d) { return as_written(d) + std::string(16777216, ' '); },
                    false, "profile_binding_invalid", kNone}));

}  // namespace
}  // namespace lumaret
