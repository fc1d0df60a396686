#pragma once

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/system.h"
#include "support/platform/environment.h"
#include "support/platform/temp_dir.h"
#include "support/processes/fake_core.h"

namespace lumaret {

// Each test runs its cores with its own temporary directory, so it can see what they leave.
class CoreSelfTest : public testing::Test {
 protected:
  CoreSelfTest() { std::filesystem::create_directory(temp()); }

  std::filesystem::path temp() const { return std::filesystem::canonical(dir_.path()) / "tmp"; }
  std::filesystem::path trace() const { return dir_ / "trace"; }

  std::filesystem::path write(const test::FakeCore& core,
                              const std::string& name = "core.exe") const {
    return test::write_fake_core(dir_ / name, core);
  }

  // Nothing of any run may be left in the temporary directory.
  std::set<std::string> left_in_temp() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp())) {
      names.insert(path_utf8(entry.path().filename()));
    }
    return names;
  }

  test::TempDir dir_;
  test::ScopedTempDirectory temp_{temp()};
  // The system root the updater passes on: its own, or a typical one where it has none.
  const std::string system_root_value_ =
      platform::environment_variable("SystemRoot").value_or("C:\\Windows");
  test::ScopedVariable system_root_{"SystemRoot", system_root_value_};
};

}  // namespace lumaret
