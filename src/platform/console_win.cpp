#include "platform/console.h"

#include "platform/win_util.h"

// Windows raises no signal for a pipe without a reader: the WriteFile call simply fails
// (error 232 or 109).

namespace lumaret::platform {
namespace {

constexpr DWORD kWriteFault = ERROR_WRITE_FAULT;  // the call wrote only a part

}  // namespace

bool write_standard_output(const std::string& bytes) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (bytes.size() > MAXDWORD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return false;
  }
  if (written != bytes.size()) {
    SetLastError(kWriteFault);
    return false;
  }
  return true;
}

}  // namespace lumaret::platform
