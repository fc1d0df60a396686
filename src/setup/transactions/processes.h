#pragma once

#include <filesystem>
#include <string>

namespace lumaret {

// True when a process that cannot be inspected may still belong to the product, judged by the
// file name of its executable alone: ASCII-lower-cased, it begins with "lumaret" or
// "halvarde", or it is "electron.exe". Pure; any thread.
bool product_process_name(const std::string& executable_name);

// What the process check knows of one listed process.
struct ListedProcess {
  bool own = false;            // the checking process itself
  bool other_session = false;  // known to run in another login session than the check
  bool opened = false;         // could be opened for inspection
  bool inside = false;         // its executable lies in the program or data directory
  std::string executable_name;
};

enum class ProcessVerdict { passes, runs_inside, cannot_inspect };

// Whether one process stops the check. The checking process itself passes. One whose
// executable lies in the program or data directory stops it (`runs_inside`), in any session,
// since the installation's files are then in use. One that cannot be opened stops it by a
// product name (`cannot_inspect`) unless it runs in another login session: another user's
// own Lumaret there is no reason to refuse this user's update. Pure; any thread.
ProcessVerdict judge_process(const ListedProcess& process);

// Whether the executable `image` of a running process lies in `directory`: by identity when the
// image can still be examined (`within_by_identity`), otherwise by its spelling with the case of
// every letter folded (`within_folded`). Reads only; any thread.
bool image_within(const std::filesystem::path& directory, const std::filesystem::path& image);

}  // namespace lumaret
