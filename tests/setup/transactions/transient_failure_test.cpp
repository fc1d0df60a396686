#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "platform/fault_injection.h"
#include "platform/last_error.h"
#include "platform/transient_retry.h"
#include "setup/setup.h"
#include "setup/transactions/transaction_scene.h"
#include "support/expect_error.h"
#include "support/platform/held_errors.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using test::Scene;

// Tries that fail while another program holds a file: a few, well within the bound; or every
// try the bound allows, so the operation fails.
constexpr std::uint64_t kBelowTheBound = 2;
constexpr std::uint64_t kAboveTheBound = platform::kTransientTries;

std::string win32_suffix(int error) {
  return " (Win32 " + std::to_string(platform::win32_from_errno(error)) + ")";
}

// Where in an update of the schedule core a file is held: the kind of operation, the progress
// line after which the seam is armed, which operation of that kind after the line is hit, and
// the message of its failure (without the error number).
struct Site {
  const char* name;
  fault::Operation operation;
  const char* armed_after;
  std::function<std::uint64_t(const Scene&)> nth;
  const char* failure;
};

std::uint64_t first(const Scene&) { return 1; }

// The replacement after the commit's: the journal's hand-over to "setup-last.json".
std::uint64_t journal_hand_over(const Scene& scene) {
  const auto journal = nlohmann::json::parse(test::read_text(scene.state("setup-pending.json")));
  return journal.at("changes").size() + 1;
}

const Site kCopyIntoStaging{"copy of the staging", fault::Operation::copy,
                            "Ожидание закрытия Люмарет…", first, "Копирование не удалось"};
const Site kDeleteInStaging{"delete of a staged source", fault::Operation::remove,
                            "Ожидание закрытия Люмарет…", first, "Не удалось удалить файл"};
// The commit's first replacement, the schedule core's version pointer; the message names it
// by its role, never by its path.
const Site kCommitReplace{"replace of the commit", fault::Operation::replace,
                          "Установка выбранных компонентов…", first,
                          "Не удалось заменить файл: указатель версии ядра «Расписание»"};
const Site kJournalMove{"move of the journal onto setup-last.json", fault::Operation::replace,
                        "Установка выбранных компонентов…", journal_hand_over,
                        "Не удалось заменить файл: журнал транзакции"};

// How the file is held: the error its tries fail with, and how many of them fail.
struct Hold {
  int error;
  std::uint64_t failing_tries;

  // Whether the layer's retry outlasts the hold: the error is one this platform takes for a
  // moment's hold, and a try within the bound succeeds.
  bool outlasted() const {
    return test::held_file_error(error) && failing_tries < platform::kTransientTries;
  }
  std::string text() const {
    return "errno " + std::to_string(error) + ", " + std::to_string(failing_tries) +
           " failing tries";
  }
};

struct Case {
  const Site& site;
  Hold hold;
};

// An update of the schedule core while the file of the case's site is held: below the bound it
// completes as if nothing had held the file; above it the update fails with the operation's own
// error and the rollback leaves the installation as it was.
void expect_update_under_hold(const Case& c) {
  SCOPED_TRACE(std::string(c.site.name) + ", " + c.hold.text());
  Scene scene;
  scene.publish({.component = "schedule", .version = "1.3.0"});
  auto setup = scene.checked();
  const test::Tree before = test::without_leftovers(scene.snapshot());
  const Manifest manifest = test::row_of(*setup, "schedule").manifest;
  std::uint64_t nth = 0;
  test::ProgressLog progress;
  progress.on_line = [&](const std::string& line) {
    if (line != c.site.armed_after) return;
    nth = c.site.nth(scene);
    fault::arm({.nth = nth,
                .error_number = c.hold.error,
                .only = c.site.operation,
                .failing_tries = c.hold.failing_tries});
  };

  std::string outcome;
  {
    const fault::Scoped counting({});
    outcome = test::outcome_of([&] { setup->apply({"schedule"}, false, progress.callback()); });
    ASSERT_GT(nth, 0u) << "the seam was never armed";
    ASSERT_GE(fault::count(), nth) << "the operation was never reached";
  }
  EXPECT_FALSE(fs::exists(scene.state("setup-pending.json")));
  EXPECT_TRUE(test::prepared_copies(scene.dir.path()).empty());
  if (c.hold.outlasted()) {
    EXPECT_EQ(outcome, test::kNoError);
    EXPECT_TRUE(fs::exists(scene.state("setup-last.json")));
    const lumaret::Setup fresh(scene.config(), test::dev_release_public_text());
    EXPECT_NO_THROW(fresh.verify_active("schedule", manifest));
    EXPECT_EQ(fresh.installed("schedule").version, "1.3.0");
  } else {
    EXPECT_EQ(outcome, c.site.failure + win32_suffix(c.hold.error));
    const test::Tree after = test::without_leftovers(scene.snapshot());
    EXPECT_EQ(after, before) << testing::PrintToString(test::differences(before, after));
  }
}

const Site* const kSites[] = {&kCopyIntoStaging, &kDeleteInStaging, &kCommitReplace, &kJournalMove};

TEST(TransientFailureTest, AnUpdateOutlastsAFileHeldForAMoment) {
  for (const Site* site : kSites) {
    for (const int error : test::held_file_errors())
      expect_update_under_hold({*site, {error, kBelowTheBound}});
  }
}

// What this platform does not take for a moment's hold fails the update at its first try,
// though the next try would succeed: a permanent refusal does not wait out the bound.
TEST(TransientFailureTest, AnUpdateFailsAtOnceForWhatIsNoMomentaryHold) {
  for (const Site* site : kSites) {
    for (const int error : {EBUSY, EACCES, EPERM, EIO}) {
      if (test::held_file_error(error)) continue;
      expect_update_under_hold({*site, {error, 1}});
    }
  }
}

TEST(TransientFailureTest, AnUpdateFailsAsBeforeWhenTheHoldOutlastsTheBound) {
  expect_update_under_hold({kCopyIntoStaging, {EACCES, kAboveTheBound}});
  expect_update_under_hold({kDeleteInStaging, {EBUSY, kAboveTheBound}});
  expect_update_under_hold({kCommitReplace, {EBUSY, kAboveTheBound}});
  expect_update_under_hold({kJournalMove, {EACCES, kAboveTheBound}});
}

// The replacement of an atomic write: held for a moment within the bound, where this platform
// takes the error for such a hold, the new content is in place; otherwise the write fails as it
// always did, with the old content kept and no temporary file left.
TEST(TransientFailureTest, AnAtomicWriteOutlastsAFileHeldForAMoment) {
  const std::vector<Hold> holds = {
      {EBUSY, kBelowTheBound},
      {EACCES, kBelowTheBound},
      {EBUSY, kAboveTheBound},
      {EACCES, kAboveTheBound},
  };
  for (const Hold& hold : holds) {
    SCOPED_TRACE(hold.text());
    test::TempDir dir;
    const fs::path target = dir.write("settings.json", "old");
    std::string outcome;
    {
      const fault::Scoped plan({.nth = 1,
                                .error_number = hold.error,
                                .only = fault::Operation::replace,
                                .failing_tries = hold.failing_tries});
      outcome = test::outcome_of([&] { write_atomic(target, std::string("new")); });
    }
    const bool below = hold.outlasted();
    EXPECT_EQ(outcome,
              below ? test::kNoError : "Не удалось заменить файл" + win32_suffix(hold.error));
    EXPECT_EQ(test::read_text(target), below ? "new" : "old");
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path());
    EXPECT_EQ(names, std::vector<fs::path>{target});
  }
}

}  // namespace
}  // namespace lumaret
