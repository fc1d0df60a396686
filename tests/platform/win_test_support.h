#pragma once

// What the Windows platform tests share: the second process they start (the helper program
// built beside them, helper/platform_helper.cpp), bounded waits and UTF-8 paths.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/system.h"
#include "support/platform/temp_dir.h"

namespace lumaret::test {

// A path from UTF-8 text, whatever the ordinary character set of the process.
inline std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Waits, bounded, until `done` holds; the caller asserts the result.
template <typename Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The text of a marker the helper publishes (written beside it, then renamed into place), once
// it can be read: while the helper's rename still holds the file open for deletion, an opener
// that does not share deletion is refused. Empty when it could not be read within the bound.
inline std::optional<std::string> published_text(const std::filesystem::path& marker) {
  std::optional<std::string> text;
  eventually([&] {
    if (!text && std::filesystem::exists(marker)) {
      try {
        text = read_text(marker);
      } catch (const std::runtime_error&) {
      }
    }
    return text.has_value();
  });
  return text;
}

// The helper program, beside this test program.
inline std::filesystem::path helper_program() {
  return platform::executable_path().value().parent_path() / "lumaret_platform_helper.exe";
}

// The helper started as `program` (the helper itself unless a copy is named) with `arguments`
// after its name, with only "SystemRoot" of this process's environment.
inline std::optional<platform::ChildProcess> start_helper(
    const std::vector<std::string>& arguments,
    const std::filesystem::path& program = helper_program()) {
  std::vector<std::string> argv{"lumaret_platform_helper"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string root = platform::environment_variable("SystemRoot").value_or("");
  return platform::ChildProcess::start(
      {program, argv, {"SystemRoot=" + root}, program.parent_path()});
}

// The helper holding what `arguments` say, once it has written its marker `marker`; fails the
// test when it does not get there.
inline std::optional<platform::ChildProcess> holding_helper(
    const std::vector<std::string>& arguments, const std::filesystem::path& marker) {
  std::optional<platform::ChildProcess> helper = start_helper(arguments);
  EXPECT_TRUE(helper.has_value()) << "the helper did not start: " << GetLastError();
  if (!helper) return helper;
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker) || helper->wait_for({}); }));
  EXPECT_FALSE(helper->ended()) << "the helper ended with " << helper->exit_code().value_or(-1);
  return helper;
}

// The text of a path as the helper's arguments take it.
inline std::string text_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace lumaret::test
