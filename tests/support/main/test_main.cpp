#include <clocale>

#include <gtest/gtest.h>

// Test programs start like the updater: UTF-8 character handling for libarchive's name
// conversion, then the GoogleTest runner.
int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
