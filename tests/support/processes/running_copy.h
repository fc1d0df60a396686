#pragma once

#include <filesystem>
#include <memory>

namespace lumaret::test {

// A harmless program placed at a chosen path and running there until the object is destroyed,
// which kills it and collects its end: on POSIX a copy of the system's "sleep", on Windows a copy
// of the test core program idling. The constructor returns once the system reports the copy as
// the process's executable, so a process check sees it at once. Throws std::runtime_error when
// the copy cannot be made or started. One thread.
class RunningCopy {
 public:
  explicit RunningCopy(const std::filesystem::path& where);
  ~RunningCopy();
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  int id() const { return id_; }

  // Kills the process and waits until it has ended, keeping what the system still holds of it
  // until the object is destroyed: on POSIX it stays a zombie (listed, with its name, but
  // without an executable), on Windows an ended process this object still has a handle to.
  void end_as_zombie();

 private:
  struct Process;
  std::unique_ptr<Process> process_;
  int id_ = -1;
};

}  // namespace lumaret::test
