#pragma once

#include <filesystem>
#include <memory>

namespace lumaret::test {

// What a holding child takes and holds.
struct Hold {
  enum class What {
    open,         // the file open for reading and writing (created when missing), shared with
                  // every other opener
    record_lock,  // what the running application holds: the file opened as by `open`, with a
                  // record lock on its byte 0
    lock,         // the system's own `Lock` of the path in exclusive-open mode
    byte_lock,    // the system's own `Lock` of the path in byte-lock mode
  };
  What what;
  std::filesystem::path path;
};

// Another process that takes what `hold` says and holds it until `finish` or destruction, then
// ends without releasing it by hand: the system releases what it held. The child shares no
// open file, and so no lock, with the test or with another holder. On POSIX it is a fork of the
// test that first closes every inherited descriptor but its pipes to this process (where the
// test process has other threads, a portal fixture, the child keeps to system calls and
// allocation); on Windows the test program itself started again in the role "hold", which
// inherits only its two pipes. The constructor returns once the child has taken what it holds
// or failed to; throws std::runtime_error when the child cannot be started. One thread.
class HoldingChild {
 public:
  explicit HoldingChild(const Hold& hold);
  ~HoldingChild();
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // True when the child took what it holds: it holds it until `finish`.
  bool holding() const { return holding_; }

  // Lets the child end and waits for it; afterwards nothing of it is held. Repeatable.
  void finish();

 private:
  struct Child;
  std::unique_ptr<Child> child_;
  bool holding_ = false;
};

// What the child keeps for as long as the result lives; throws when it cannot be taken.
std::shared_ptr<void> take(const Hold& hold);

}  // namespace lumaret::test
