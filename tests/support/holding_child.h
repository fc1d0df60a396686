#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace lumaret::test {

// Another process that takes something with `take` (a lock, an open file) and holds it until
// `finish` or destruction, then ends with _exit without releasing it by hand: the system
// releases what it held. The child is a fork of the test that first closes every inherited
// descriptor but its pipe to this process, so it shares no open file, and so no lock, with the
// test or with another holder. `take` runs in the child right after the fork; where the test
// process has other threads (a portal fixture), it keeps to system calls and allocation.
// The constructor returns once `take` has returned or thrown in the child; throws
// std::runtime_error when the child cannot be started. One thread.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<std::shared_ptr<void>()>& take);
  ~HoldingChild();
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // True when `take` returned: the child holds its result until `finish`.
  bool holding() const { return holding_; }

  // Lets the child end and waits for it; afterwards nothing of it is held. Repeatable.
  void finish();

 private:
  int pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// `path` open for reading and writing (created when missing), shared with every other opener,
// for as long as the result lives. Throws std::runtime_error when it cannot be opened.
std::shared_ptr<void> open_file(const std::filesystem::path& path);

// What the running application holds: `path` opened as by `open_file`, with a record lock on
// its byte 0. Throws std::runtime_error when the file cannot be opened or locked.
std::shared_ptr<void> record_lock_first_byte(const std::filesystem::path& path);

}  // namespace lumaret::test
