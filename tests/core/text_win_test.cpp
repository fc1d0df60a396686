// Names as Windows stores them: UTF-16 units, which need not pair up.

#include <filesystem>

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/expect_error.h"

namespace lumaret {
namespace {

TEST(TextTest, PathUtf8RefusesANameWithAnUnpairedSurrogate) {
  EXPECT_EQ(test::error_of([] { path_utf8(std::filesystem::path(L"bad\xD800")); }),
            "Неверная строка UTF-16");
}

}  // namespace
}  // namespace lumaret
