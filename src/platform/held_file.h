#pragma once

#include <cstddef>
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

// `open_shared_read`, tried again while it fails with a sharing violation (32): a virus scanner
// or indexer that opens a file without sharing right after it was written or moved holds it for
// a moment. The tries and waits are those of the moves (platform/transient_retry.h); then the
// last try's error. Not counted by the fault seam, since it only reads. The calling thread
// sleeps during the waits.
File open_shared_read_patiently(const std::filesystem::path& path);

// Reads up to `size` bytes at the file's position into `buffer`: the number read, 0 at the end
// of the file; empty on a failure.
std::optional<std::size_t> read_some(const File& file, void* buffer, std::size_t size);

// The identity of an open file.
std::optional<FileIdentity> identity(const File& file);

// The identity of what `path` names now; a link is described itself, not followed.
std::optional<FileIdentity> identity(const std::filesystem::path& path);

}  // namespace lumaret::platform
