#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup_fixture.h"
#include "core/text.h"
#include "support/expect_error.h"
#include "support/platform/temp_dir.h"

namespace lumaret {

// A data directory and an empty output directory of their own for each archive test.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(out);
  }

  // What lies next to the target: names only.
  std::vector<std::string> out_names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      names.push_back(path_utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A failed backup left neither a target nor a temporary archive, and changed no data.
  void expect_clean_failure(const std::map<std::string, std::string>& data_before) const {
    EXPECT_THAT(out_names(), ::testing::IsEmpty());
    EXPECT_EQ(test::tree(data), data_before);
  }

  // A backup of bases/b.db and project.sqlite during which `change` happens, once the archive
  // is written, fails as a changed set of databases and leaves nothing behind.
  void expect_change_found(const std::string& label, const std::function<void()>& change) {
    std::filesystem::remove_all(data);
    test::make_database(data / "bases/b.db", 4);
    test::make_database(data / "project.sqlite", 2);
    std::map<std::string, std::string> data_before;
    const BackupProbe probe = [&](BackupPoint point) {
      if (point != BackupPoint::written) return;
      change();
      data_before = test::tree(data);
    };
    EXPECT_EQ(test::error_of([&] { archive_databases(data, target, probe); }),
              "Состав баз изменился: повторите резервное копирование")
        << label;
    expect_clean_failure(data_before);
  }

  test::TempDir root;
  std::filesystem::path data = root / "data";
  std::filesystem::path out = root / "out";
  std::filesystem::path target = out / "Lumaret-bases.zip";
};

}  // namespace lumaret
