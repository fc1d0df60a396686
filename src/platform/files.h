#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumaret::platform {

// The file operations the system needs from the operating system, one call each. None of them
// throws for a failure of the system: each returns false, an empty `File` or an empty optional
// and records the error with `set_last_errno`/`set_last_error` (platform/last_error.h), so the
// caller reads it with `last_error()` right after the call. No call follows a symbolic link in
// its last component. Every mutating call (create, write, flush, replace, move, copy, remove)
// passes the fault-injection seam of platform/fault_injection.h first. Replace, move, copy and
// the removals try again for a short, bounded time while they fail with a sharing violation
// (32) or an access denial (5), as another program that holds the file for a moment causes
// (platform/transient_retry.h); they then report the last try's error. Nothing else is tried
// again: not create, write or flush, and never a lock file. A read-only file (the Windows
// attribute; POSIX permission bits) is replaced, removed and copied like any other, and its copy
// is as read-only as its source. Any thread.

// The system's handle of an open file.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// Owns one open file and closes it when destroyed. Move-only; an empty `File` holds nothing.
class File {
 public:
  File() = default;
  explicit File(NativeHandle handle) : handle_(handle) {}
  ~File() { close(); }
  File(File&& other) noexcept : handle_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  explicit operator bool() const { return handle_ != kNoHandle; }
  NativeHandle native() const { return handle_; }
  // Gives up ownership: the caller closes the handle (for example by wrapping it again).
  NativeHandle release();
  // Closes the handle now, if any. Errors of the close are not reported.
  void close();

 private:
  NativeHandle handle_ = kNoHandle;
};

// What the attributes of a path say. `reparse_point` marks a link, which is never followed: a
// symbolic link, and on Windows a reparse point whose tag is a name surrogate
// (`reparse_tag_is_link`: junctions and mount points too); a reparse point of any other tag (a
// OneDrive file or folder, a deduplicated or compressed file) is the file or directory it is,
// and one whose tag cannot be read counts as a link. `special` marks what is neither a regular
// file nor a directory (device, pipe, socket).
struct Attributes {
  bool directory = false;
  bool reparse_point = false;
  bool special = false;
};

// True for a Windows reparse tag that makes its file a link to another name: a name surrogate
// (IsReparseTagNameSurrogate: symbolic links, junctions and mount points, and every tag, known
// or not, that carries the surrogate bit). Cloud files, deduplication, WOF compression and app
// execution aliases are not. Platform-free; any thread.
bool reparse_tag_is_link(std::uint32_t tag);

// The attributes of `path` itself. Empty when they cannot be read; the last error is then 2 or
// 3 when the path (or a directory on the way) does not exist.
std::optional<Attributes> attributes(const std::filesystem::path& path);

// Who may open a new file. `inherited`: the system's defaults for a new file in its directory
// (POSIX: 0666 less the umask; Windows: the protection the directory passes on). `owner_only`:
// for files that hold secrets or personal data; on POSIX only the owner (0600), on Windows
// the directory's protection too, which keeps the user's profile to the user.
enum class Access { inherited, owner_only };

// Creates a new file for writing, exclusively: fails (error 80) when anything exists under the
// name, a link included.
File create_new(const std::filesystem::path& path, Access access = Access::inherited);

// `create_new` of a file that is to replace the file `model`: on POSIX it is created owner-only
// and then given exactly the model's permission bits, so it is never more open than the file
// it replaces; on Windows it is `create_new`, the replacement inheriting its directory's
// protection as the model did. Without a regular file at `model` it is `create_new(path)`. Passes
// the fault seam as one create; a failure leaves no file at `path`.
File create_replacement(const std::filesystem::path& path, const std::filesystem::path& model);

// Filling a new directory tree without being redirected. The walk holds each directory open
// and names every entry relative to the directory it holds, so a directory that is renamed, or
// replaced by a link, after it was entered cannot send a write anywhere else: on POSIX through
// descriptors and the *at calls; on Windows each directory is opened without delete sharing
// (nobody can rename or replace it while it is held) and its handle is checked to be a
// directory and no reparse point. `name` is always one path component.

// Opens the existing directory `path` itself; fails (error 3) when it is a link or not a
// directory.
File open_directory(const std::filesystem::path& path);

// Opens the directory `name` inside the held directory `parent`, creating it when missing;
// fails (error 3) when `name` is a link or anything but a directory. Passes the fault seam as
// a create.
File enter_directory(const File& parent, const std::filesystem::path& name);

// Creates the new file `name` in the held directory `parent` for writing, exclusively: fails
// (error 80) when anything exists under the name, a link or a second name of another file
// included, so nothing that was planted there is ever written through. Passes the fault seam
// as a create.
File create_new_in(const File& parent, const std::filesystem::path& name);

// Writes all `size` bytes at the file's position; false on an error or when the system accepts
// no more bytes (a short write, recorded as a full disk).
bool write(const File& file, const void* data, std::size_t size);

// Forces the file's content to stable storage.
bool flush(const File& file);

// Moves the file's position to `offset` bytes from its start (for a writer that goes back to
// complete a header it wrote earlier). Changes nothing on disk by itself.
bool seek(const File& file, std::uint64_t offset);

// Moves `from` over `to`, replacing a file there, and flushes the directory entry. A failure
// before the move leaves both names as they were; false after the move only when the
// directory could not be flushed: `to` then names the moved file. The flush after the move
// passes the fault seam once more, as a flush.
bool replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to`, which must not exist (error 80), and flushes the directories involved.
bool move(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the regular file `from` to the new file `to` (error 80 when `to` exists) with the
// source's permission bits, and flushes the copy. A failed copy removes the partial file.
bool copy_new(const std::filesystem::path& from, const std::filesystem::path& to);

// True when both paths name one and the same file or directory, however they are spelt: the
// same directory reached through a bind mount or a second link is the same. POSIX compares the
// device and inode numbers; Windows compares the volume serial number and the file number
// (128 bits of FILE_ID_INFO where the file system gives them, else the 64-bit index) of
// handles opened with FILE_FLAG_BACKUP_SEMANTICS (so directories open too) and
// FILE_FLAG_OPEN_REPARSE_POINT. A link in the last component is described itself, not
// followed. False when either path cannot be examined (a missing one included); the last error
// then tells why. Reads only; not counted by the fault seam.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Deletes a file (or a link itself), or an empty directory.
bool remove_file(const std::filesystem::path& path);
bool remove_directory(const std::filesystem::path& path);

// Creates the directory `path`, whose parent must exist; fails (error 80, on Windows 183) when
// anything exists under the name. Passes the fault seam as a create.
bool create_directory(const std::filesystem::path& path);

// Removes `path` and everything below it without leaving the file system it starts on. A link
// (on Windows any name-surrogate reparse point: symbolic link, junction, mounted folder) is
// removed itself and never followed. On POSIX every entry is named relative to a held
// directory descriptor (openat/unlinkat), so a directory renamed or replaced by a link after it
// was entered cannot redirect a removal, and a directory that is the root of another mount (a
// bind mount of the same file system included) is neither entered nor removed: the removal
// goes on with the rest and then fails with error 17; `path` itself being such a root fails
// with 17 before anything is removed. On Windows a read-only entry loses the attribute for its
// removal, and a tree of any depth is reached (long paths in their extended form). A missing
// `path` is nothing to do. Every single removal passes the fault seam and the transient retry
// as `remove_file` does. False with the first
// failure's error as the last error; what could not be removed stays, and so do the
// directories above it.
bool remove_tree(const std::filesystem::path& path);

// Opens (creating it when missing) a lock file for reading and writing and, for
// `exclusive`, takes the whole-file lock that excludes every other exclusive open of the file,
// in this or any other process (error 32 when it is held). Without `exclusive` the file is
// merely opened and nobody else is kept out. Lock files are not counted by the fault seam.
File open_lock_file(const std::filesystem::path& path, bool exclusive);

// Locks byte 0 of the file exclusively without waiting (error 33 when it is locked elsewhere,
// by another process or another open of the same file in this one); `unlock_first_byte`
// releases it. Closing the file releases it too.
bool lock_first_byte(const File& file);
void unlock_first_byte(const File& file);

}  // namespace lumaret::platform
