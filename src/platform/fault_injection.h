#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>

namespace lumaret::platform::fault {

// The one seam through which tests make the file layer fail.
//
// Every mutating call of platform/files.h passes `intercept` before it touches the disk. While
// no plan is armed (the default) that costs one relaxed atomic load and nothing fails. A test
// arms a plan: the seam then counts the mutating operations of the whole process (all threads,
// optionally only those of one kind) and hits the `nth` of them:
//
//  - Mode::fail: that operation fails with `error_number` without touching the disk (its last
//    error reads as the mapped Windows number); the operations after it run normally. This
//    drives every failure path of the code above, one step at a time. An operation that the
//    layer tries again after a transient error (platform/transient_retry.h) passes the seam on
//    every try, and only its first try counts as an operation. With `failing_tries` 0 every try
//    of the hit operation fails, so the operation fails as a whole; with `failing_tries` K only
//    its first K tries fail and the next one runs normally, as when another program lets go of
//    the file after a moment.
//  - Mode::crash: that operation and every mutating operation after it fail with
//    `error_number` without touching the disk, and `crashed()` turns true: what is on disk
//    stays exactly as a process that died at that point would have left it, whatever clean-up
//    the code still attempts. The test then examines the disk or runs recovery after `disarm`.
//  - Mode::exit: the process ends at once (std::_Exit with `exit_code`) before the operation
//    runs; meant for a child process that the test watches from outside.
//
// `nth` 0 never hits: the seam only counts, so a test can first learn how many operations a
// procedure makes and then hit each one in turn. Arming, disarming and reading are thread-safe;
// tests that arm the seam must not run file operations they do not mean to count on other
// threads at the same time.

enum class Operation { create, write, flush, replace, move, copy, remove };

enum class Mode { fail, crash, exit };

struct Plan {
  std::uint64_t nth = 0;   // 1-based index of the operation to hit; 0 only counts
  int error_number = EIO;  // errno value the hit operation fails with
  Mode mode = Mode::fail;
  std::optional<Operation> only = std::nullopt;  // count only this kind; empty: every kind
  int exit_code = 86;                            // for Mode::exit
  std::uint64_t failing_tries = 0;  // for Mode::fail: tries of the hit operation that fail; 0 all
};

// Replaces any armed plan with `plan` and restarts the count at 0.
void arm(const Plan& plan);

// Back to the default: nothing is counted and nothing fails; the count and `crashed` reset.
void disarm();

// Operations counted since the last `arm` (0 while disarmed).
std::uint64_t count();

// True once a Mode::crash plan has hit.
bool crashed();

// Arms a plan for one scope and disarms on every exit.
class Scoped {
 public:
  explicit Scoped(const Plan& plan) { arm(plan); }
  ~Scoped() { disarm(); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
};

// For the platform layer only: called at the start of every try of a mutating operation, with
// `attempt` 0 for its first try and 1, 2, ... for the tries that follow it on the same thread.
// True when the try must fail now; the error is then already recorded as the thread's last
// error.
bool intercept(Operation operation, std::uint64_t attempt = 0);

}  // namespace lumaret::platform::fault
