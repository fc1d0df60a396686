#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace lumaret {

// Safe file operations. Every function refuses links (symbolic links, the POSIX form of
// reparse points) anywhere in the existing part of a path, bounds every read by a limit and
// writes atomically. Failures throw `Error` with the messages noted; messages that carry a
// system error end in " (Win32 N)". Stateless; any thread.

// Throws unless no existing component of the (absolute, lexically normalised) path is a link:
// "Небезопасный путь" for a "." or ".." component left after normalisation,
// "Ссылка/reparse point в пути запрещена" for a link, and error_code of
// "Не удалось проверить путь" when a component's attributes cannot be read for another reason
// than "not found". Components that do not exist yet are accepted.
void no_links(const std::filesystem::path& path);

// `no_links`, then the path must name an existing file that is neither a directory nor a link
// (nor a device, pipe or socket); else "Ожидался обычный файл: " + path.
void regular(const std::filesystem::path& path);

// True only when nothing is at `path`: the system finds no such file or directory (errors 2 and
// 3). An entry of any kind, a link included, or one whose attributes cannot be read, is there.
// Asks the platform layer, so it reaches paths of any length; never throws.
bool absent(const std::filesystem::path& path);

// `no_links`; false when the path does not exist, true for a regular file, and
// "Ожидался файл, обнаружен каталог/ссылка" for anything else (a directory, link, device...).
bool exists_regular(const std::filesystem::path& path);

// `no_links`, then creates each missing directory of the path in turn from the top (one
// platform create each, so a crash may end after any of them), then `no_links`. A directory
// that appears meanwhile is accepted; anything else that cannot be created throws error_code
// of "Не удалось создать каталог".
void ensure_dir(const std::filesystem::path& path);

// What `replace_file` throws when the move happened and only the flush of the directory failed:
// `to` holds the new content, which a crash before the directory reaches the disk may still
// take back. A caller that goes on from what it was told catches it apart from the failures
// that left both files as they were.
class ReplacedUnflushed : public Error {
 public:
  using Error::Error;
};

// Moves `from` over `to`, replacing it, durably (the directory entry is flushed). On failure
// error_code of "Не удалось заменить файл", and both files are as they were; or, when the move
// happened and only the flush of the directory failed, `ReplacedUnflushed` with error_code of
// "Файл заменён, но каталог не синхронизирован". A `role` names the target in the failure's
// message ("Не удалось заменить файл: " and the role), so the user learns which file another
// program holds; it must name no path of the user's.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string_view role = {});

// Writes the bytes to a ".lumaret-tmp-<32 hex>" file beside the target, flushes it and moves
// it over the target. After success the target holds exactly the bytes, durably; after a
// failure the target is unchanged and the temporary file is gone (unless deleting it failed
// too), except after `ReplacedUnflushed`, when the target holds the bytes but not durably. The
// new content keeps the permission bits of the file it replaces (it is never more open than that
// file, not even while it is written); a new target gets the defaults.
void write_atomic(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void write_atomic(const std::filesystem::path& path, const std::string& text);

// Lexical containment: `candidate` is `base` or below it (components compared with ASCII case
// folding). Nothing is resolved on disk.
bool within(const std::filesystem::path& base, const std::filesystem::path& candidate);

// `within` with the components compared as Windows compares names: the case of letters of
// every script folded (`fold_case`), so C:\ЛЮМАРЕТ\a.exe lies in C:\люмарет. Nothing is
// resolved on disk: the fallback for a path that cannot be examined there.
bool within_folded(const std::filesystem::path& base, const std::filesystem::path& candidate);

// The candidate lies in `base` by identity: some existing directory on the candidate's path
// (the candidate included) is `base` itself (`platform::same_file`), however either is spelt:
// another case, a short 8.3 name, a substituted drive, the \\?\ form, a bind mount, a
// second link. A directory that cannot be examined counts as another one. Reads only.
bool within_by_identity(const std::filesystem::path& base, const std::filesystem::path& candidate);

// `within` or `within_by_identity`, or else some existing directory on the candidate's path is,
// by identity (volume and file number), any directory below `base` (reached through a bind
// mount, a mounted folder, a second link). The walk below `base` enters no link or reparse
// point and each directory once; a directory that cannot be examined counts as another one.
// Reads only; walks the whole tree below `base` when the candidate is not in it.
bool within_on_disk(const std::filesystem::path& base, const std::filesystem::path& candidate);

// `within` in both directions.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The gate for relative names from packages, receipts, journals and archives: 1 to 240 bytes,
// '/' separated non-empty segments, no reserved characters, no device names (also with spaces
// before the extension, as in "CON .txt", which Windows opens as the device) and no segment in
// the shape of a short 8.3 alias ("LUMARE~1.EXE"), which Windows may resolve to another file
// of the directory. Never throws.
bool safe_name(const std::string& name);

// The key under which Windows finds a relative name: the UTF-16 text with the case of every
// letter folded (`fold_case`), so two names with equal keys are one file there ("Я.pak" and
// "я.pak"); the dotless ı folds with I and i as well, as NTFS's upcase table has it. Names that
// simple folding joins and that table keeps apart (the Kelvin sign and k, the Ohm sign and ω,
// the Angstrom sign and å, ẞ and ß) keep one key: other file systems join them, and no package
// needs both. Throws "Неверная строка UTF-8" for a name that is not UTF-8.
std::u16string windows_name_key(const std::string& name);

// Reading. Both open the file sharing only reading (platform::open_shared_read_patiently), so a
// file that another program holds without sharing for a moment, as a virus scanner does after a
// write or a move, is waited for within the bound of the moves instead of failing at once.

// The whole file, refused before opening when larger than `limit` ("Слишком большой файл").
std::vector<unsigned char> read_file(const std::filesystem::path& path, std::uint64_t limit);

// SHA-256 (64 lowercase hex digits) and byte count of a regular file, at most `limit` bytes
// even when the file grows while it is read.
std::pair<std::string, std::uint64_t> hash_file(const std::filesystem::path& path,
                                                std::uint64_t limit);

// Copies `from` to `to`, which must not exist ("Копирование не удалось (Win32 80)"), with the
// source's permission bits, flushed, and checks that both hash the same (each at most 2 GiB).
// A failed copy leaves no file; on a digest mismatch the copy is left in place
// ("Копия не совпадает с оригиналом").
void copy_checked(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `directory` and then each parent in turn while it is empty, lies within `bound` and
// is not `bound` itself; a directory that does not exist is passed over. Stops at the first
// directory that exists and cannot be removed. Throws only the refusals of `no_links`.
void prune_empty(std::filesystem::path directory, const std::filesystem::path& bound);

}  // namespace lumaret
