#pragma once

#include <filesystem>

namespace lumaret::test {

// A harmless program (a copy of the system's "sleep") placed at a chosen path and running there
// until the object is destroyed, which kills and reaps it. The constructor returns once the
// system reports the copy as the process's executable, so a process check sees it at once.
// Throws std::runtime_error when the copy cannot be made or started. One thread.
class RunningCopy {
 public:
  explicit RunningCopy(const std::filesystem::path& where);
  ~RunningCopy();
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  int id() const { return pid_; }

  // Kills the process and waits until it has ended, without reaping it: it stays a zombie
  // (listed, with its name, but without an executable) until the object is destroyed.
  void end_as_zombie();

 private:
  void stop() noexcept;

  int pid_ = -1;
};

}  // namespace lumaret::test
