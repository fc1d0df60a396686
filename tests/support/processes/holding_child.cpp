#include "support/processes/holding_child.h"

#include "core/locks.h"
#include "support/processes/holding_child_platform.h"

namespace lumaret::test {

std::shared_ptr<void> take(const Hold& hold) {
  switch (hold.what) {
    case Hold::What::open:
      return open_shared(hold.path);
    case Hold::What::record_lock:
      return record_lock_first_byte(hold.path);
    case Hold::What::lock:
      return std::make_shared<Lock>(hold.path, false);
    case Hold::What::byte_lock:
      return std::make_shared<Lock>(hold.path, true);
  }
  return nullptr;
}

}  // namespace lumaret::test
