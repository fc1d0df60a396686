#include "platform/fault_injection.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/last_error.h"

namespace lumaret::platform::fault {
namespace {

struct State {
  std::mutex mutex;
  std::atomic<bool> armed{false};
  Plan plan;
  std::uint64_t counted = 0;
  bool crashed = false;
  std::uint64_t generation = 0;  // of the armed plan; a new one with every `arm` and `disarm`
};

// The plan under which the last operation this thread counted was the one hit; 0 when it was
// not hit. A later try of that operation on this thread fails or runs by the plan's
// `failing_tries`.
thread_local std::uint64_t hit_under_generation = 0;

State& state() {
  static State instance;
  return instance;
}

}  // namespace

void arm(const Plan& plan) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.plan = plan;
  s.counted = 0;
  s.crashed = false;
  ++s.generation;
  s.armed.store(true, std::memory_order_release);
}

void disarm() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.armed.store(false, std::memory_order_release);
  s.plan = Plan{};
  s.counted = 0;
  s.crashed = false;
  ++s.generation;
}

std::uint64_t count() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.counted;
}

bool crashed() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.crashed;
}

namespace {

// Whether a later try of the operation this thread counted last fails. Called under the mutex.
bool later_try_fails(const State& s, std::uint64_t attempt) {
  if (s.crashed) return true;
  if (hit_under_generation != s.generation || s.plan.mode != Mode::fail) return false;
  return s.plan.failing_tries == 0 || attempt < s.plan.failing_tries;
}

// Whether the first try of an operation is the one the plan hits; counts it. Called under the
// mutex.
bool first_try_fails(State& s, Operation operation) {
  hit_under_generation = 0;
  if (s.crashed) return true;
  if (s.plan.only && *s.plan.only != operation) return false;
  ++s.counted;
  if (s.plan.nth == 0 || s.counted != s.plan.nth) return false;
  if (s.plan.mode == Mode::exit) std::_Exit(s.plan.exit_code);
  if (s.plan.mode == Mode::crash) s.crashed = true;
  hit_under_generation = s.generation;
  return true;
}

}  // namespace

bool intercept(Operation operation, std::uint64_t attempt) {
  State& s = state();
  if (!s.armed.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(s.mutex);
  if (!s.armed.load(std::memory_order_relaxed)) return false;
  const bool fails = attempt == 0 ? first_try_fails(s, operation) : later_try_fails(s, attempt);
  if (fails) set_last_errno(s.plan.error_number);
  return fails;
}

}  // namespace lumaret::platform::fault
