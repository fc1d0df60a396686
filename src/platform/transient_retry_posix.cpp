#include "platform/transient_retry.h"

namespace lumaret::platform {

// No error of a rename, unlink or copy here is another program's doing for a moment (see the
// header), so every failure is final at once.
bool transient_error(std::uint32_t) { return false; }

}  // namespace lumaret::platform
