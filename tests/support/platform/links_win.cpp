#include <filesystem>
#include <system_error>

#include "platform/win_util.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"

namespace lumaret::test {
namespace {

// Makes one directory link in a fresh directory and asks the system whether a reparse point
// is there afterwards.
bool reparse_points_work() {
  const TempDir dir;
  const std::filesystem::path target = dir / "target";
  const std::filesystem::path link = dir / "link";
  std::filesystem::create_directory(target);
  if (!CreateSymbolicLinkW(
          link.c_str(), target.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

std::optional<std::string> links_unavailable() {
  static const bool work = reparse_points_work();
  if (work) return std::nullopt;
  return "this system makes no symbolic links for this user (Wine 8 reports success and creates "
         "nothing), so link refusals are tested on POSIX";
}

// Windows names pipes only in their own namespace, never in a directory.
bool make_fifo(const std::filesystem::path&) { return false; }

}  // namespace lumaret::test
