#include "platform/transient_retry.h"

#include "platform/last_error.h"

namespace lumaret::platform {
namespace {

constexpr std::uint32_t kAccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr std::uint32_t kSharingViolation = 32;  // ERROR_SHARING_VIOLATION

}  // namespace

bool last_error_transient() {
  const std::uint32_t code = last_error();
  return code == kSharingViolation || code == kAccessDenied;
}

}  // namespace lumaret::platform
