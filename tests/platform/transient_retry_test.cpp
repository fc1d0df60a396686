#include "platform/transient_retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "support/platform/held_errors.h"
#include "support/platform/temp_dir.h"

namespace lumaret::platform {
namespace {
namespace fs = std::filesystem;

// Puts the file "a" ("A"), the file "b" ("B") and the empty directory "d" into `dir`.
void fill(const test::TempDir& dir) {
  dir.write("a", "A");
  dir.write("b", "B");
  fs::create_directory(dir / "d");
}

// The names in `dir`, each file with its content, each directory with a trailing "/".
std::vector<std::string> contents_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    names.push_back(entry.is_directory() ? name + "/" : name + "=" + test::read_text(entry));
  }
  std::sort(names.begin(), names.end());
  return names;
}

class TransientRetryTest : public testing::Test {
 protected:
  TransientRetryTest() { fill(dir); }
  std::vector<std::string> listing() const { return contents_of(dir.path()); }
  test::TempDir dir;
};

// An operation that the layer tries again, and the directory after it succeeded.
struct Retried {
  const char* name;
  fault::Operation operation;
  std::function<bool(const fs::path&)> run;
  std::vector<std::string> after;
};

const std::vector<Retried>& retried_operations() {
  static const std::vector<Retried> operations = {
      {"replace",
       fault::Operation::replace,
       [](const fs::path& d) { return replace(d / "a", d / "b"); },
       {"b=A", "d/"}},
      {"move",
       fault::Operation::move,
       [](const fs::path& d) { return move(d / "a", d / "c"); },
       {"b=B", "c=A", "d/"}},
      {"copy",
       fault::Operation::copy,
       [](const fs::path& d) { return copy_new(d / "a", d / "c"); },
       {"a=A", "b=B", "c=A", "d/"}},
      {"remove a file",
       fault::Operation::remove,
       [](const fs::path& d) { return remove_file(d / "a"); },
       {"b=B", "d/"}},
      {"remove a directory",
       fault::Operation::remove,
       [](const fs::path& d) { return remove_directory(d / "d"); },
       {"a=A", "b=B"}},
  };
  return operations;
}

// Another program holds the file for a moment: the first tries fail with a sharing violation or
// an access denial, a later one succeeds, and the operation counts once.
TEST_F(TransientRetryTest, EachRetriedOperationOutlastsAShortHold) {
  for (const Retried& operation : retried_operations()) {
    for (const int error : test::held_file_errors()) {
      SCOPED_TRACE(std::string(operation.name) + ", errno " + std::to_string(error));
      test::TempDir scene;
      fill(scene);
      // Only the operation's own kind is counted: a replace also flushes its directory.
      const fault::Scoped plan(
          {.nth = 1, .error_number = error, .only = operation.operation, .failing_tries = 2});
      EXPECT_TRUE(operation.run(scene.path()));
      EXPECT_EQ(fault::count(), 1u);
      EXPECT_EQ(contents_of(scene.path()), operation.after);
    }
  }
}

// An error this platform does not take for a moment's hold ends each retried operation at its
// first try, with that error, though the next try would succeed: a permanent refusal reaches
// the user at once instead of after the whole bound.
TEST_F(TransientRetryTest, WhatIsNoMomentaryHoldFailsAtTheFirstTry) {
  for (const Retried& operation : retried_operations()) {
    for (const int error : {EBUSY, EACCES, EPERM, ETXTBSY, EAGAIN, EIO, ENOSPC}) {
      if (test::held_file_error(error)) continue;
      SCOPED_TRACE(std::string(operation.name) + ", errno " + std::to_string(error));
      test::TempDir scene;
      fill(scene);
      const std::vector<std::string> before = contents_of(scene.path());
      const fault::Scoped plan(
          {.nth = 1, .error_number = error, .only = operation.operation, .failing_tries = 1});
      EXPECT_FALSE(operation.run(scene.path()));
      EXPECT_EQ(last_error(), win32_from_errno(error));
      EXPECT_EQ(fault::count(), 1u);
      EXPECT_EQ(contents_of(scene.path()), before);
    }
  }
}

// The tries end at the bound: one more failing try than the bound allows fails the operation
// with the error of its last try and leaves both names as they were.
TEST_F(TransientRetryTest, GivesUpAtTheBoundWithTheLastError) {
  const std::vector<int> held = test::held_file_errors();
  ASSERT_FALSE(held.empty());
  const std::vector<std::string> before = listing();
  {
    const fault::Scoped plan(
        {.nth = 1, .error_number = held.front(), .failing_tries = kTransientTries});
    EXPECT_FALSE(replace(dir / "a", dir / "b"));
    EXPECT_EQ(last_error(), win32_from_errno(held.front()));
    EXPECT_EQ(fault::count(), 1u);
  }
  EXPECT_EQ(listing(), before);
  {
    const fault::Scoped plan(
        {.nth = 1, .error_number = held.back(), .failing_tries = kTransientTries - 1});
    EXPECT_TRUE(replace(dir / "a", dir / "b"));
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"b=A", "d/"}));
}

// A plan without `failing_tries` fails every try: the operation fails as a whole.
TEST_F(TransientRetryTest, AFailingPlanFailsEveryTry) {
  const std::vector<std::string> before = listing();
  const fault::Scoped plan({.nth = 1, .error_number = EACCES, .only = fault::Operation::remove});
  EXPECT_FALSE(remove_file(dir / "a"));
  EXPECT_EQ(last_error(), 5u);
  EXPECT_EQ(listing(), before);
  EXPECT_TRUE(remove_file(dir / "a"));  // the next operation runs normally
  EXPECT_EQ(fault::count(), 2u);
}

// Other errors and the other operations fail at their first try, whatever a later try would do.
TEST_F(TransientRetryTest, NothingElseIsTriedAgain) {
  struct Case {
    const char* name;
    int error;
    std::function<bool()> run;
  };
  File file = create_new(dir / "new");
  ASSERT_TRUE(file);
  const std::vector<Case> cases = {
      {"replace failing with an I/O error", EIO, [&] { return replace(dir / "a", dir / "b"); }},
      {"remove failing with a full disk", ENOSPC, [&] { return remove_file(dir / "a"); }},
      {"create", EBUSY, [&] { return static_cast<bool>(create_new(dir / "c")); }},
      {"write", EBUSY, [&] { return write(file, "x", 1); }},
      {"flush", EACCES, [&] { return flush(file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fault::Scoped plan({.nth = 1, .error_number = c.error, .failing_tries = 1});
    EXPECT_FALSE(c.run());
    EXPECT_EQ(last_error(), win32_from_errno(c.error));
  }
  file.close();  // Windows lets nobody else read a file that is open for writing
  EXPECT_EQ(listing(), (std::vector<std::string>{"a=A", "b=B", "d/", "new="}));
}

}  // namespace
}  // namespace lumaret::platform
