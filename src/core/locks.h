#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumaret {

// A lock file held for the lifetime of the object; never waits. Both modes exclude other
// processes and other `Lock` objects of this process alike, and the system releases them when
// the process ends. Use on the thread that owns the job; not copyable.
class Lock {
 public:
  // Creates missing parent directories and the lock file, refuses links in the path, then
  // takes the lock or throws `Error`: "Другой updater/приложение удерживает блокировку" when
  // the file cannot be opened or is held in exclusive-open mode, "Приложение ещё работает" when
  // byte 0 is locked elsewhere (byte-lock mode; the handle opened for the attempt is closed).
  Lock(const std::filesystem::path& path, bool byte_lock);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  std::intptr_t handle = -1;  // the platform's open file, -1 when nothing is held
  bool byte_lock = false;
};

// True when a relative name inside the shell's installation belongs to the Electron runtime.
bool runtime_file(const std::string& name);

}  // namespace lumaret
