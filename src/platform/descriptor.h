#pragma once

#include <filesystem>
#include <optional>

#include "platform/files.h"

namespace lumaret::platform {

// A C runtime file descriptor onto an open file, for a library that reads or writes through
// one (the archive library) rather than through the system's handle. It holds the file on its
// own and shares the file's position: the `File` it came from may be closed before or after
// it, and closing it leaves that `File` open. Closed when destroyed. Move-only; any thread.
class Descriptor {
 public:
  // A descriptor onto `file`; empty, with the last error recorded, when the system refuses.
  static std::optional<Descriptor> of(const File& file);

  // A descriptor for reading the regular file `path`, opened as `open_shared_read` opens it
  // (platform/held_file.h): others may only read the file while the descriptor is held, where
  // the system has share modes. Empty, with the last error recorded, when it cannot be opened.
  static std::optional<Descriptor> reading(const std::filesystem::path& path);

  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return descriptor_; }

 private:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  void close() noexcept;

  int descriptor_ = -1;
};

}  // namespace lumaret::platform
