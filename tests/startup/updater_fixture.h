#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/updater_identity.h"
#include "support/platform/temp_dir.h"
#include "support/processes/child_process.h"

// The updater executable run as a child process by the tests of both builds and of one.
namespace lumaret {

inline const std::string kDocument =
    std::string(R"({"arch":")") + kUpdaterArch +
    R"(","module_id":"updater","platform":"windows","status":"ok",)"
    R"("version":"0.5.16"})";

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

inline std::string describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += " [" + argument + "]";
  return text;
}

// Every test has its own directory: standard output and error of the child land in it, and
// "out" is the only place a child is asked to write to.
class Updater : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(out()); }

  std::filesystem::path out() const { return dir_ / "out"; }
  std::string out_text(const std::string& name) const { return path_utf8(out() / name); }

  Outcome run(const char* program, const std::vector<std::string>& arguments) const {
    const int code =
        test::run_child(test::ChildRun{program, arguments, dir_ / "stdout", dir_ / "stderr"});
    return {code, test::read_text(dir_ / "stdout"), test::read_text(dir_ / "stderr")};
  }

  // Runs `program` once with each argument list: every run exits with `code`, prints nothing
  // and writes nothing.
  void expect_silent_exits(const char* program, const std::vector<std::vector<std::string>>& lists,
                           int code) const {
    for (const auto& arguments : lists) {
      SCOPED_TRACE("arguments:" + describe(arguments));
      const Outcome outcome = run(program, arguments);
      EXPECT_EQ(outcome.code, code);
      EXPECT_EQ(outcome.out + outcome.err, "");
      EXPECT_TRUE(written().empty());
    }
  }

  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out())) {
      names.push_back(path_utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
};

}  // namespace lumaret
