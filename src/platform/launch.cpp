#include "platform/launch.h"

#include <utility>

namespace lumaret::platform {
namespace {

constexpr std::uint32_t kNotEnoughMemory = 8;  // ERROR_NOT_ENOUGH_MEMORY

// The shell's own failure codes (SE_ERR_*) and the system errors they mean.
constexpr std::pair<std::intptr_t, std::uint32_t> kShellErrors[] = {
    {26, 32},    // SE_ERR_SHARE: ERROR_SHARING_VIOLATION
    {27, 1155},  // SE_ERR_ASSOCINCOMPLETE: ERROR_NO_ASSOCIATION
    {28, 1156},  // SE_ERR_DDETIMEOUT: ERROR_DDE_FAIL
    {29, 1156},  // SE_ERR_DDEFAIL: ERROR_DDE_FAIL
    {30, 1156},  // SE_ERR_DDEBUSY: ERROR_DDE_FAIL
    {31, 1155},  // SE_ERR_NOASSOC: ERROR_NO_ASSOCIATION
    {32, 1157},  // SE_ERR_DLLNOTFOUND: ERROR_DLL_NOT_FOUND
};

}  // namespace

std::uint32_t shell_execute_error(std::intptr_t result) {
  for (const auto& [shell, system] : kShellErrors) {
    if (shell == result) return system;
  }
  if (result <= 0) return kNotEnoughMemory;
  return static_cast<std::uint32_t>(result);
}

}  // namespace lumaret::platform
