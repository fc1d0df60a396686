#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/fault_injection.h"

namespace lumaret::platform {

// Virus scanners, search indexers and backup agents open a file right after it was written or
// moved and hold it for a moment, mostly well under a second; meanwhile a move or delete of the
// file fails with a sharing violation or an access denial although the same call succeeds a
// moment later. The waits between the tries of one operation add up to this bound: it outlasts
// such a moment without making a real denial look like a hang.
inline constexpr std::chrono::milliseconds kTransientRetryBound{2000};

// The wait between two tries: short, so a file let go of early costs little.
inline constexpr std::chrono::milliseconds kTransientRetryWait{50};

// The most tries one operation makes: the first, then one after each wait.
inline constexpr std::uint64_t kTransientTries = kTransientRetryBound / kTransientRetryWait + 1;

// Whether the calling thread's last error (platform/last_error.h), that of a failed try, may
// go away a moment later because another program holds the file for a moment. On Windows: a
// sharing violation (32) or an access denial (5), which a scanner's open also gives to a move
// or delete (the file is then pending deletion or open without delete sharing). On POSIX,
// which has no share modes, only ETXTBSY: a program file that another process still has open
// for writing cannot be started until that process lets go. An access denial (EACCES, EPERM)
// comes there from permissions, attributes or a security module, and EBUSY from a mount point
// or a busy device: they last, and fail at once. Any thread.
bool last_error_transient();

// Runs `try_once`, one try of the mutating file operation `operation` that reports success and
// records its failure as the last error (platform/last_error.h), until it succeeds, fails with
// an error that `last_error_transient` does not accept, or has made
// `kTransientTries` tries, waiting `kTransientRetryWait` (asleep) after each failed one. Every
// try passes the fault seam first (platform/fault_injection.h), which counts the first as the
// operation and may fail any. True after a successful try; false with the last try's error as
// the last error. A try must leave the disk as it found it when it fails, so the next one
// starts from the same state. Any thread; the calling thread sleeps during the waits.
bool retry_transient(fault::Operation operation, const std::function<bool()>& try_once);

// `retry_transient` for a call that is no file operation and so passes no fault seam (starting
// a program whose file a scanner still holds): the same errors, tries and waits.
bool retry_transient(const std::function<bool()>& try_once);

}  // namespace lumaret::platform
