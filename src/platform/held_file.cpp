#include <thread>

#include "platform/held_file.h"
#include "platform/last_error.h"
#include "platform/transient_retry.h"

namespace lumaret::platform {

namespace {

constexpr std::uint32_t kSharingViolation = 32;

}  // namespace

File open_shared_read_patiently(const std::filesystem::path& path) {
  for (std::uint64_t attempt = 1;; ++attempt) {
    File file = open_shared_read(path);
    if (file || last_error() != kSharingViolation || attempt == kTransientTries) return file;
    std::this_thread::sleep_for(kTransientRetryWait);
  }
}

}  // namespace lumaret::platform
