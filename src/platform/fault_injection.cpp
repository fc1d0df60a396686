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
};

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
  s.armed.store(true, std::memory_order_release);
}

void disarm() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.armed.store(false, std::memory_order_release);
  s.plan = Plan{};
  s.counted = 0;
  s.crashed = false;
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

bool intercept(Operation operation) {
  State& s = state();
  if (!s.armed.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(s.mutex);
  if (!s.armed.load(std::memory_order_relaxed)) return false;
  if (!s.crashed) {
    if (s.plan.only && *s.plan.only != operation) return false;
    ++s.counted;
    if (s.plan.nth == 0 || s.counted != s.plan.nth) return false;
    if (s.plan.mode == Mode::exit) std::_Exit(s.plan.exit_code);
    if (s.plan.mode == Mode::crash) s.crashed = true;
  }
  set_last_errno(s.plan.error_number);
  return true;
}

}  // namespace lumaret::platform::fault
