#include "platform/transient_retry.h"

#include <cerrno>

#include "platform/last_error.h"

namespace lumaret::platform {

bool last_error_transient() { return last_errno() == ETXTBSY; }

}  // namespace lumaret::platform
