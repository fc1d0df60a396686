#pragma once

// A handle on a file that another thread holds open for a while, as a virus scanner or indexer
// does right after a file was written or moved. Windows tests only.

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace lumaret::test {

// The holder opens the file for reading with `share` (by default reading and writing but not
// deletion, so nobody can replace or delete the file while it is open; 0 keeps every other
// opener out). The constructor returns once the handle is open (or failed to open); the
// destructor waits until the thread has closed it.
class ForeignHandle {
 public:
  ForeignHandle(const std::filesystem::path& path, std::chrono::milliseconds hold,
                DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
    std::promise<bool> opened;
    std::future<bool> open = opened.get_future();
    thread_ = std::thread([path, hold, share, opened = std::move(opened)]() mutable {
      const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
      opened.set_value(handle != INVALID_HANDLE_VALUE);
      if (handle == INVALID_HANDLE_VALUE) return;
      std::this_thread::sleep_for(hold);
      CloseHandle(handle);
    });
    held_ = open.get();
  }
  ~ForeignHandle() { thread_.join(); }
  ForeignHandle(const ForeignHandle&) = delete;
  ForeignHandle& operator=(const ForeignHandle&) = delete;

  bool held() const { return held_; }

 private:
  std::thread thread_;
  bool held_ = false;
};

}  // namespace lumaret::test
