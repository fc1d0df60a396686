// Names as POSIX stores them: bytes, which need not be UTF-8.

#include <filesystem>

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/expect_error.h"

namespace lumaret {
namespace {

TEST(TextTest, PathUtf8RefusesANameThatIsNotUtf8) {
  EXPECT_EQ(test::error_of([] { path_utf8(std::filesystem::path("bad\xFF")); }),
            "Неверная строка UTF-8");
}

}  // namespace
}  // namespace lumaret
