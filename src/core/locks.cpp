/*
 * Takes a lock through an open file handle, and separately decides from a relative name alone
 * whether a file belongs to the runtime. The constructor stores the handle as its last step, and
 * the destructor unlocks and closes what was stored.
 */
#include "core/locks.h"

#include <array>
#include <string_view>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/files.h"

namespace lumaret {
namespace fs = std::filesystem;

Lock::Lock(const fs::path& path, bool byte_lock) : byte_lock(byte_lock) {
  const fs::path file_path = fs::absolute(path);
  ensure_dir(file_path.parent_path());
  no_links(file_path);
  // In byte-lock mode the open itself is not the exclusive one; the exclusion comes from locking
  // byte 0.
  platform::File file = platform::open_lock_file(file_path, !byte_lock);
  if (!file) throw Error("Другой updater/приложение удерживает блокировку");
  if (byte_lock && !platform::lock_first_byte(file)) throw Error("Приложение ещё работает");
  handle = file.release();
}

Lock::~Lock() {
  if (handle == platform::kNoHandle) return;
  // Owns the handle again, so the file closes at the end of this scope, after byte 0 is unlocked.
  const platform::File file(handle);
  if (byte_lock) platform::unlock_first_byte(file);
}

bool runtime_file(const std::string& name) {
  static constexpr std::array<std::string_view, 5> kStartupFiles{
      "main.js", "preload.cjs", "shell-modules.cjs", "module-runtime.cjs", "package.json"};
  static constexpr std::array<std::string_view, 8> kRuntimeExtensions{
      ".exe", ".dll", ".pak", ".dat", ".bin", ".json", ".txt", ".html"};
  const std::string_view app_prefix = "resources/app/";

  // Must come before the extension test, which would accept this name for its .json ending.
  if (name == "lumaret-install.json") return false;
  if (name == "version") return true;
  if (name.starts_with("resources/app/assets/")) return true;
  if (name.starts_with(app_prefix)) {
    const std::string_view rest = std::string_view(name).substr(app_prefix.size());
    for (std::string_view file : kStartupFiles) {
      if (rest == file) return true;
    }
  }
  if (name.starts_with("locales/") && name.ends_with(".pak")) return true;
  // Only top-level names go on to the extension and LICENSE tests; sub/a.dll is refused here.
  if (name.find('/') != std::string::npos) return false;
  const std::string folded = lower(name);
  for (std::string_view extension : kRuntimeExtensions) {
    if (folded.ends_with(extension)) return true;
  }
  return name.starts_with("LICENSE");
}

}  // namespace lumaret
