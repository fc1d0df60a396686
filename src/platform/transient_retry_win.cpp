#include "platform/transient_retry.h"

namespace lumaret::platform {
namespace {

constexpr std::uint32_t kAccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr std::uint32_t kSharingViolation = 32;  // ERROR_SHARING_VIOLATION

}  // namespace

bool transient_error(std::uint32_t code) {
  return code == kSharingViolation || code == kAccessDenied;
}

}  // namespace lumaret::platform
