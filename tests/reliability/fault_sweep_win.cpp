#include <stdexcept>

#include "reliability/fault_sweep.h"
#include "support/processes/child_process.h"

namespace lumaret::test {

ChildEnd run_in_child(const platform::fault::Plan&, const std::function<void()>&) {
  throw std::logic_error(*fork_unavailable());
}

}  // namespace lumaret::test
