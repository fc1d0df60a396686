#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/last_error.h"
#include "platform/process_list.h"
#include "platform/win_test_support.h"
#include "support/platform/temp_dir.h"

// The listing and inspection of platform/process_list.h on Windows: a running program is found
// in the snapshot by its id and file name and is told by its image path, a Cyrillic one too.

namespace lumaret::platform {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// The listed entry of the process `id`, read in one pass to the end of the listing.
std::optional<ProcessEntry> listed(std::uint32_t id, bool& reached_end) {
  std::optional<ProcessList> list = ProcessList::open();
  EXPECT_TRUE(list.has_value()) << last_error();
  std::optional<ProcessEntry> found;
  ProcessEntry entry;
  while (list && list->next(entry)) {
    if (entry.id == id) found = entry;
  }
  reached_end = last_error() == kNoMoreFiles;
  return found;
}

TEST(ProcessListWin, FindsARunningProgramByItsImagePath) {
  TempDir dir;
  const fs::path program_dir = dir / test::utf8_path("Программы/Lumaret");
  fs::create_directories(program_dir);
  const fs::path copy = program_dir / "lumaret-helper.exe";
  fs::copy_file(test::helper_program(), copy);
  auto running = test::start_helper({"idle"}, copy);
  ASSERT_TRUE(running.has_value()) << last_error();
  const auto id = static_cast<std::uint32_t>(running->id());

  bool reached_end = false;
  const std::optional<ProcessEntry> entry = listed(id, reached_end);
  EXPECT_TRUE(reached_end);
  ASSERT_TRUE(entry.has_value()) << "the running program is listed";
  EXPECT_EQ(entry->executable_name, "lumaret-helper.exe");

  const ProcessImage image = inspect_process(id);
  EXPECT_TRUE(image.opened);
  ASSERT_TRUE(image.path.has_value()) << last_error();
  EXPECT_TRUE(fs::equivalent(*image.path, copy)) << test::text_of(*image.path);
  EXPECT_EQ(image.path->filename(), "lumaret-helper.exe");
}

// A process listed a moment ago may have ended before it is inspected: it runs nothing, so it
// counts as opened, never as one that may not be inspected. Windows forgets it once its last
// handle is closed (OpenProcess fails with 87); Wine may still describe it for a moment.
TEST(ProcessListWin, AProcessThatHasEndedSinceTheListingCountsAsOpened) {
  std::uint32_t id = 0;
  {
    auto ended = test::start_helper({"idle"});
    ASSERT_TRUE(ended.has_value()) << last_error();
    id = static_cast<std::uint32_t>(ended->id());
    ended->kill();
    ASSERT_TRUE(ended->wait_for(std::chrono::seconds(10)));
  }  // its owner closes every handle of it: the system forgets the process
  EXPECT_TRUE(inspect_process(id).opened) << last_error();
}

TEST(ProcessListWin, ListsThisProcessUnderItsOwnId) {
  bool reached_end = false;
  const std::optional<ProcessEntry> self = listed(current_process_id(), reached_end);
  EXPECT_TRUE(reached_end);
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->executable_name, std::string(LUMARET_TEST_PROGRAM) + ".exe");
  EXPECT_EQ(current_process_id(), GetCurrentProcessId());
  const ProcessImage image = inspect_process(current_process_id());
  ASSERT_TRUE(image.path.has_value());
  EXPECT_TRUE(fs::equivalent(*image.path, executable_path().value()));
}

}  // namespace
}  // namespace lumaret::platform
