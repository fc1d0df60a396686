#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "setup/setup.h"
#include "support/expect_error.h"
#include "support/platform/temp_dir.h"

namespace lumaret {

// A program directory, a data directory with two databases and an empty output directory for
// each test of the backup through the setup.
class BackupDatabasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(out);
    test::make_database(data / "project.sqlite", 9);
    test::make_database(data / "calendar/events.db", 3);
  }

  lumaret::Setup setup(const std::filesystem::path& data_dir) const {
    Config config;
    config.install_dir = program;
    config.data_dir = data_dir;
    return lumaret::Setup(std::move(config), "");
  }

  std::string error_of(const std::filesystem::path& target) const {
    return test::error_of([&] { setup(data).backup_databases(target); });
  }

  test::TempDir root;
  std::filesystem::path program = root / "Lumaret";
  std::filesystem::path data = root / "data";
  std::filesystem::path out = root / "out";
  std::filesystem::path target = out / "bases.zip";
};

}  // namespace lumaret
