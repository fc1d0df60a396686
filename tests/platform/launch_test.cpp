#include "platform/launch.h"

#include <gtest/gtest.h>

#include <utility>

namespace lumaret::platform {
namespace {

TEST(ShellExecuteError, TellsTheShellsFailuresAsTheSystemErrorsTheyMean) {
  const std::pair<std::intptr_t, std::uint32_t> cases[] = {
      {0, 8},      // out of memory or resources
      {2, 2},      // file not found
      {3, 3},      // path not found
      {5, 5},      // access denied
      {8, 8},      // out of memory
      {11, 11},    // not a program of this system
      {26, 32},    // sharing violation
      {27, 1155},  // association incomplete
      {28, 1156},  // DDE time-out
      {29, 1156},  // DDE failure
      {30, 1156},  // DDE busy
      {31, 1155},  // no association: not the general failure 31
      {32, 1157},  // DLL not found: not the sharing violation 32
      {-1, 8},     // no valid result at all
  };
  for (const auto& [result, error] : cases) EXPECT_EQ(shell_execute_error(result), error) << result;
}

}  // namespace
}  // namespace lumaret::platform
