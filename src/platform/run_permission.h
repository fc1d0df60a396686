#pragma once

#include <filesystem>

namespace lumaret::platform {

// Makes a verified executable startable. Windows starts any executable file, so this has
// nothing to do there; POSIX starts only a file with the run permission, which an extracted
// package file does not carry. Grants it to everyone who may read the file (read bit -> run
// bit), nothing more, and never follows a link. False with the last error recorded when the
// system refuses. Any thread.
bool allow_running(const std::filesystem::path& file);

}  // namespace lumaret::platform
