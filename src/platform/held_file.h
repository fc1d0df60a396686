#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/files.h"

namespace lumaret::platform {

// A file held open for reading while a job reads it by name, and the means to tell afterwards
// whether it stayed the same file. Failures record the last error (platform/last_error.h) and
// return an empty `File` or optional; nothing throws. Any thread.

// What identifies a file's state on its volume: the file itself and its size and time of last
// change. Two equal identities taken before and after a read mean nobody replaced, resized or
// wrote the file in between.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  // The upper half of a 128-bit file number (Windows: ReFS, Dev Drives); 0 elsewhere.
  std::uint64_t inode_high = 0;

  bool operator==(const FileIdentity&) const = default;
};

// Opens an existing regular file for reading, asking that others may only read it while the
// handle is held (error 2 when it is missing; a link in the last component is not followed).
// POSIX has no share modes: others can still write, so a caller that needs the file unchanged
// compares `identity` of the handle and of the path afterwards.
File open_shared_read(const std::filesystem::path& path);

// The identity of an open file.
std::optional<FileIdentity> identity(const File& file);

// The identity of what `path` names now; a link is described itself, not followed.
std::optional<FileIdentity> identity(const std::filesystem::path& path);

}  // namespace lumaret::platform
