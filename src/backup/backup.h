#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/errors.h"
#include "core/progress.h"

struct archive;

namespace lumaret {

// The backup of the user's databases: one ZIP archive holding every database file of a data
// directory and the inventory "Lumaret-backup.json" with each file's SHA-256 digest and size.
// The archive is written with minizip from entries deflated on several threads (libarchive
// cannot take entries that arrive deflated) and read back with libarchive.
// The archive is written under a temporary name beside the target, read back and checked entry
// by entry, and only then moved to the target, which must not exist: an existing file is
// never replaced. Failures throw `Error`. The functions keep no state; a backup runs on the
// worker thread of its job, and two backups of one data directory exclude each other only
// through the locks `Setup::backup_databases` takes.

inline constexpr std::size_t kBackupMaxFiles = 10000;
inline constexpr std::uint64_t kBackupMaxBytes = 34359738368;    // 32 GiB; exactly this passes
inline constexpr std::uint64_t kBackupSpaceMargin = 1048576;     // free space beyond the total
inline constexpr std::size_t kBackupBlock = 65536;               // read and write block
inline constexpr std::uint64_t kBackupDigestLimit = 2147483648;  // per file, as `hash_file`
inline constexpr char kBackupTempPrefix[] = ".lumaret-backup-";
// The Deflate level of the archive's entries. SQLite pages keep most of their ratio at zlib's
// fastest level: on a profile of 1 GiB the archive is about 16 % larger than at the default
// level 6, and deflating takes about a third of the time. The backup runs while the user waits,
// so the time counts for more than the size. The entries stay plain Deflate.
inline constexpr int kBackupCompressionLevel = 1;
// Deflating runs on up to this many threads of the backup job (never more than the machine has
// cores), in blocks of this size, each primed with the 32 KiB before it; at most this many
// blocks per thread are in memory at a time (about 2 MiB each, input and output).
inline constexpr unsigned kBackupThreads = 4;
inline constexpr std::size_t kBackupDeflateBlock = 1048576;
inline constexpr std::size_t kBackupBlocksPerThread = 3;
inline constexpr char kBackupInventoryName[] = "Lumaret-backup.json";

// The files of a backup: name relative to the data directory ("/" separators, UTF-8) to path.
using BackupInventory = std::map<std::string, std::filesystem::path>;

// What an archive entry must hold.
struct ArchivedFile {
  std::string sha256;  // 64 lowercase hex digits
  std::uint64_t size = 0;

  bool operator==(const ArchivedFile&) const = default;
};

// The moments of a backup at which a test may act on the data directory: after every file is
// open and hashed and before the first byte is archived, and after the archive is closed and
// before the data directory is listed a second time.
enum class BackupPoint { hashed, written };
using BackupProbe = std::function<void(BackupPoint)>;

// True when the relative name (UTF-8, "/" separators) is a file the backup stores: it passes
// `safe_name`; its last component is not a lock file ("app.lock", "*.lock"); and it lies below
// "bases/" or "calendar/", or it is "project.json", or it is a top-level name that ends in
// ".sqlite", ".sqlite3" or ".db" once a trailing "-wal", then "-shm", then "-journal" have
// been taken off. Pure; never throws.
bool backup_path(const std::string& name);

// Every file of the backup in the data directory: all files below "bases" and "calendar" (any
// depth) and the top-level files whose names end as `backup_path` asks, each checked to be a
// regular file with no link on its path. Throws the refusals of `no_links` and `regular`,
// "Недопустимое или слишком длинное имя базы: резервная копия не создана" for a name that
// fails `safe_name` (a top-level database whose name is not UTF-8, unsafe or too long is
// refused so, never left out), and "Слишком много файлов для одного архива" beyond
// `kBackupMaxFiles`. Reads only.
BackupInventory inventory(const std::filesystem::path& data_dir);

// Writes the backup of `data_dir` to `target` and returns the number of database files stored.
// The target must not exist and must not lie within the data directory ("Выберите новый ZIP вне
// каталога данных"); both are checked before anything is written. Every database file stays
// open from its digest to the end of the run. After success the target holds the verified
// archive, flushed to disk. After any failure nothing exists under the target's name, the
// temporary archive is gone (unless its deletion failed too), every file handle is closed and
// the data directory is unchanged. `probe`, when set, is called at each `BackupPoint`;
// whatever it throws passes on with the same clean-up. `bytes` is told, on the calling thread,
// the database bytes archived so far against all of them. The entries are deflated on up to
// `threads` threads (at most `kBackupThreads` and the machine's cores) that the call starts and
// joins before it returns or throws; the archive's bytes do not depend on their number.
std::size_t archive_databases(const std::filesystem::path& data_dir,
                              const std::filesystem::path& target, const BackupProbe& probe = {},
                              const ByteProgressFn& bytes = {}, unsigned threads = kBackupThreads);

// Returns when the ZIP holds exactly the expected entries, each once, with the expected size
// and SHA-256 digest; otherwise throws "Неполная резервная копия" (with ": " and the name for a
// short entry), "Неверный состав ZIP: " + name (or "имя файла недоступно"), "Повреждён ZIP",
// "Хеш файла в ZIP не совпал: " + name, "Ошибка SHA-256", "Не удалось проверить ZIP" or a
// `check` text. Reads only.
void verify_archive(const std::filesystem::path& archive,
                    const std::map<std::string, ArchivedFile>& expected);

// Returns for `status` 0; otherwise throws "Резервная копия: " + stage (+ " [" + name + "]"
// when `name` is not empty) + " (libarchive <status>, errno <n>): " + libarchive's description.
void check(struct archive* archive, int status, const std::string& stage, const std::string& name);

// The error "Резервная копия: " + stage + " [" + path + "] (Win32 <code>): " + the system's
// message for `code`. Never throws itself for a path that is valid UTF-8.
Error win32_error(const std::string& stage, std::uint32_t code, const std::filesystem::path& path);

}  // namespace lumaret
