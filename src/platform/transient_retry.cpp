#include "platform/transient_retry.h"

#include <thread>

namespace lumaret::platform {

bool retry_transient(fault::Operation operation, const std::function<bool()>& try_once) {
  std::uint64_t attempt = 0;
  return retry_transient([&] { return !fault::intercept(operation, attempt++) && try_once(); });
}

bool retry_transient(const std::function<bool()>& try_once) {
  for (std::uint64_t attempt = 0;; ++attempt) {
    if (try_once()) return true;
    if (!last_error_transient() || attempt + 1 == kTransientTries) return false;
    std::this_thread::sleep_for(kTransientRetryWait);
  }
}

}  // namespace lumaret::platform
