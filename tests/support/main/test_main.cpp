#include <clocale>

#include <gtest/gtest.h>

#include "support/processes/child_role.h"

// Test programs start like the updater: UTF-8 character handling for libarchive's name
// conversion, then the GoogleTest runner, unless the program was started as a helper process
// of a test.
int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  if (const std::optional<int> code = lumaret::test::run_child_role(argc, argv)) return *code;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
