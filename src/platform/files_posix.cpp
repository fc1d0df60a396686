#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/transient_retry.h"

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSharingViolation = 32;

int fd_of(const File& file) { return static_cast<int>(file.native()); }

// Records errno of the failed call as the thread's last error and reports the failure.
bool failed() {
  set_last_errno(errno);
  return false;
}

// Flushes the directory entry of `path`, so a rename or a new name survives a crash.
bool flush_directory_of(const fs::path& path) {
  fs::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  const File dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed();
  if (::fsync(fd_of(dir)) != 0) return failed();
  return true;
}

// Copies everything from `in` to `out` in the kernel: copy_file_range where the file systems
// allow it, sendfile otherwise.
bool copy_content(int in, int out) {
  bool use_sendfile = false;
  for (;;) {
    ssize_t copied = 0;
    if (!use_sendfile) {
      copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (copied < 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        use_sendfile = true;
        continue;
      }
    } else {
      copied = ::sendfile(out, in, nullptr, 1 << 30);
    }
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0) return false;
    if (copied == 0) return true;
  }
}

}  // namespace

void File::close() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

std::optional<Attributes> attributes(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    set_last_errno(errno);
    return std::nullopt;
  }
  Attributes result;
  result.directory = S_ISDIR(st.st_mode);
  result.reparse_point = S_ISLNK(st.st_mode);
  result.special = !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode);
  return result;
}

File create_new(const fs::path& path, Access access) {
  if (fault::intercept(fault::Operation::create)) return {};
  const mode_t mode = access == Access::owner_only ? 0600 : 0666;
  File file(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) set_last_errno(errno);
  return file;
}

File create_replacement(const fs::path& path, const fs::path& model) {
  struct stat st {};
  if (::lstat(model.c_str(), &st) != 0) {
    if (errno == ENOENT) return create_new(path);
    set_last_errno(errno);
    return {};
  }
  if (!S_ISREG(st.st_mode)) return create_new(path);
  File file = create_new(path, Access::owner_only);
  if (file && ::fchmod(fd_of(file), st.st_mode & 0777) != 0) {
    set_last_errno(errno);
    file.close();
    ::unlink(path.c_str());
    return {};
  }
  return file;
}

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

File open_directory(const fs::path& path) {
  File directory(::open(path.c_str(), kDirectoryFlags));
  if (!directory) set_last_errno(errno);
  return directory;
}

File enter_directory(const File& parent, const fs::path& name) {
  if (fault::intercept(fault::Operation::create)) return {};
  if (::mkdirat(fd_of(parent), name.c_str(), 0777) != 0 && errno != EEXIST) {
    set_last_errno(errno);
    return {};
  }
  File directory(::openat(fd_of(parent), name.c_str(), kDirectoryFlags));
  if (!directory) set_last_errno(errno);
  return directory;
}

File create_new_in(const File& parent, const fs::path& name) {
  if (fault::intercept(fault::Operation::create)) return {};
  File file(::openat(fd_of(parent), name.c_str(),
                     O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) set_last_errno(errno);
  return file;
}

bool write(const File& file, const void* data, std::size_t size) {
  if (fault::intercept(fault::Operation::write)) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_of(file), bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return failed();
    if (written == 0) {
      set_last_errno(ENOSPC);
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool flush(const File& file) {
  if (fault::intercept(fault::Operation::flush)) return false;
  if (::fsync(fd_of(file)) != 0) return failed();
  return true;
}

bool seek(const File& file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    set_last_errno(EINVAL);
    return false;
  }
  if (::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) < 0) return failed();
  return true;
}

bool replace(const fs::path& from, const fs::path& to) {
  const bool renamed = retry_transient(fault::Operation::replace, [&] {
    return ::rename(from.c_str(), to.c_str()) == 0 || failed();
  });
  if (!renamed) return false;
  if (fault::intercept(fault::Operation::flush)) return false;
  return flush_directory_of(to);
}

bool move(const fs::path& from, const fs::path& to) {
  bool linked = false;
  const bool moved = retry_transient(fault::Operation::move, [&] {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    // File systems without the flag: a hard link fails on an existing name just the same.
    if (errno != EINVAL && errno != ENOSYS) return failed();
    linked = ::link(from.c_str(), to.c_str()) == 0;
    return linked || failed();
  });
  if (!moved) return false;
  if (linked && ::unlink(from.c_str()) != 0) return failed();
  if (!flush_directory_of(to)) return false;
  return from.parent_path() == to.parent_path() || flush_directory_of(from);
}

namespace {

// One try of `copy_new`; a failed one leaves no file under `to`.
bool copy_once(const fs::path& from, const fs::path& to) {
  const File in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return failed();
  struct stat st {};
  if (::fstat(fd_of(in), &st) != 0) return failed();
  if (!S_ISREG(st.st_mode)) {
    set_last_errno(EINVAL);
    return false;
  }
  File out(::open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return failed();
  if (!copy_content(fd_of(in), fd_of(out)) || ::fchmod(fd_of(out), st.st_mode & 0777) != 0 ||
      ::fsync(fd_of(out)) != 0) {
    set_last_errno(errno);
  } else if (flush_directory_of(to)) {
    return true;
  }
  const std::uint32_t error = last_error();
  out.close();
  ::unlink(to.c_str());
  set_last_error(error);
  return false;
}

}  // namespace

bool copy_new(const fs::path& from, const fs::path& to) {
  return retry_transient(fault::Operation::copy, [&] { return copy_once(from, to); });
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat first {};
  struct stat second {};
  if (::lstat(a.c_str(), &first) != 0 || ::lstat(b.c_str(), &second) != 0) return failed();
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool remove_file(const fs::path& path) {
  return retry_transient(fault::Operation::remove,
                         [&] { return ::unlink(path.c_str()) == 0 || failed(); });
}

bool remove_directory(const fs::path& path) {
  return retry_transient(fault::Operation::remove,
                         [&] { return ::rmdir(path.c_str()) == 0 || failed(); });
}

bool create_directory(const fs::path& path) {
  if (fault::intercept(fault::Operation::create)) return false;
  return ::mkdir(path.c_str(), 0777) == 0 || failed();
}

namespace {

constexpr unsigned kDescribed = STATX_TYPE | STATX_INO | STATX_MNT_ID;

// What the entry `name` of the held directory `dir` is, the entry itself (a link is not
// followed, an automount point not triggered); an empty name describes `dir`.
bool describe(int dir, const char* name, struct statx& st) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
  return ::statx(dir, name, flags, kDescribed, &st) == 0 || failed();
}

bool same_device(const struct statx& a, const struct statx& b) {
  return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

// Whether the directory `entry` found in `parent` is the root of another mount: another device,
// or the same file system mounted a second time (a bind mount), which only the mount id or the
// mount-root attribute tells.
bool mount_root(const struct statx& entry, const struct statx& parent) {
  if (!same_device(entry, parent)) return true;
  if ((entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
      (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return true;
  }
  return (entry.stx_mask & STATX_MNT_ID) != 0 && (parent.stx_mask & STATX_MNT_ID) != 0 &&
         entry.stx_mnt_id != parent.stx_mnt_id;
}

bool same_entry(const struct statx& a, const struct statx& b) {
  return same_device(a, b) && a.stx_ino == b.stx_ino &&
         ((a.stx_mask & b.stx_mask & STATX_MNT_ID) == 0 || a.stx_mnt_id == b.stx_mnt_id);
}

// One removal of a tree below a held directory; remembers the first failure and goes on.
class TreeRemoval {
 public:
  // Removes the entry `name` of the held directory `dir` (described by `parent`) and, for a
  // directory of the same mount, everything below it first.
  void remove(int dir, const struct statx& parent, const std::string& name) {
    struct statx st {};
    if (!describe(dir, name.c_str(), st)) {
      if (errno != ENOENT) note_error(last_error());
      return;
    }
    if (S_ISDIR(st.stx_mode)) {
      if (mount_root(st, parent)) return note_errno(EXDEV);
      const File child(::openat(dir, name.c_str(), kDirectoryFlags));
      struct statx held {};
      if (!child || !describe(fd_of(child), "", held)) return note_error(last_error());
      if (!same_entry(held, st)) return note_errno(EXDEV);  // replaced after it was described
      for (const std::string& entry : names(fd_of(child))) remove(fd_of(child), held, entry);
    }
    const int flags = S_ISDIR(st.stx_mode) ? AT_REMOVEDIR : 0;
    if (!retry_transient(fault::Operation::remove,
                         [&] { return ::unlinkat(dir, name.c_str(), flags) == 0 || failed(); })) {
      note_error(last_error());
    }
  }

  bool succeeded() const {
    if (first_error_ != 0) set_last_error(first_error_);
    return first_error_ == 0;
  }

 private:
  static std::vector<std::string> names(int dir) {
    std::vector<std::string> found;
    const int listing = ::dup(dir);
    if (listing < 0) return found;
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
      ::close(listing);
      return found;
    }
    while (const dirent* entry = ::readdir(stream)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    ::closedir(stream);
    return found;
  }

  void note_errno(int error_number) {
    set_last_errno(error_number);
    note_error(last_error());
  }
  void note_error(std::uint32_t error) {
    if (first_error_ == 0) first_error_ = error;
  }

  std::uint32_t first_error_ = 0;
};

}  // namespace

bool remove_tree(const fs::path& path) {
  const fs::path parent_path = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const File parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct statx where {};
  if (!parent || !describe(fd_of(parent), "", where)) return errno == ENOENT || failed();
  TreeRemoval removal;
  removal.remove(fd_of(parent), where, path.filename().string());
  return removal.succeeded();
}

File open_lock_file(const fs::path& path, bool exclusive) {
  File file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) {
    set_last_errno(errno);
    return file;
  }
  // flock locks belong to the open file description: a second open in this process is kept
  // out exactly like another process.
  if (exclusive && ::flock(fd_of(file), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      set_last_error(kSharingViolation);
    } else {
      set_last_errno(errno);
    }
    return {};
  }
  return file;
}

namespace {

// An open-file-description lock on byte 0: it conflicts with other descriptions of this
// process too, and with classic record locks of other processes.
bool set_first_byte_lock(const File& file, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  if (::fcntl(fd_of(file), F_OFD_SETLK, &lock) != 0) return failed();
  return true;
}

}  // namespace

bool lock_first_byte(const File& file) { return set_first_byte_lock(file, F_WRLCK); }

void unlock_first_byte(const File& file) { set_first_byte_lock(file, F_UNLCK); }

}  // namespace lumaret::platform
