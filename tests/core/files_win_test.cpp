#include "core/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/expect_error.h"
#include "support/platform/temp_dir.h"

// After the headers above, which may bring the sockets header first.
#include "support/platform/foreign_handle_win.h"

// What only Windows shows of the reads: another program may open a file without sharing, as a
// virus scanner does for a moment after a file was written; Wine keeps other openers out of
// such a file as Windows does.

namespace lumaret {
namespace {

using std::chrono::milliseconds;

TEST(FilesWinTest, ReadsWaitOutABriefExclusiveOpen) {
  const test::TempDir dir;
  const std::filesystem::path file = dir.write("pointer.json", "content");
  {
    const test::ForeignHandle scanner(file, milliseconds(300), 0);
    ASSERT_TRUE(scanner.held());
    EXPECT_EQ(read_file(file, 100),
              (std::vector<unsigned char>{'c', 'o', 'n', 't', 'e', 'n', 't'}));
  }
  const test::ForeignHandle scanner(file, milliseconds(300), 0);
  ASSERT_TRUE(scanner.held());
  EXPECT_EQ(hash_file(file, 100).second, 7u);
}

TEST(FilesWinTest, ReadsGiveUpOnAnExclusiveOpenThatOutlastsTheWaits) {
  const test::TempDir dir;
  const std::filesystem::path file = dir.write("pointer.json", "content");
  const test::ForeignHandle scanner(file, milliseconds(6000), 0);
  ASSERT_TRUE(scanner.held());
  EXPECT_EQ(test::outcome_of([&] { hash_file(file, 100); }), "Файл недоступен для хеширования");
  EXPECT_EQ(test::outcome_of([&] { read_file(file, 100); }), "Не удалось прочитать файл");
}

}  // namespace
}  // namespace lumaret
