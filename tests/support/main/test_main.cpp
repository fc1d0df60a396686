#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/processes/child_role.h"

namespace {

// Tells the launcher of the Windows test programs that this program's main has run, so that it
// can tell a Wine that failed to start the program from a program that ran and failed.
void note_the_start() {
  const char* marker = std::getenv("LUMARET_TEST_STARTED_FILE");
  if (marker == nullptr) return;
  if (std::FILE* file = std::fopen(marker, "w")) std::fclose(file);
}

}  // namespace

// Test programs start like the updater: UTF-8 character handling for libarchive's name
// conversion, then the GoogleTest runner, unless the program was started as a helper process
// of a test.
int main(int argc, char** argv) {
  note_the_start();
  std::setlocale(LC_CTYPE, "C.UTF-8");
  if (const std::optional<int> code = lumaret::test::run_child_role(argc, argv)) return *code;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
