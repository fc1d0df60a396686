#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumaret::test {

// Why tests cannot make symbolic links (reparse points) here; empty where they can. Tests of
// link refusals skip, or leave out their link cases, with this reason.
std::optional<std::string> links_unavailable();

// For a table case whose label names a link ("link" in it): why it cannot run here; empty
// when it can, or when the case makes no link.
std::optional<std::string> link_case_unavailable(const std::string& label);

// Makes a named pipe at `path` where the file system has them (POSIX); false where it has not.
bool make_fifo(const std::filesystem::path& path);

}  // namespace lumaret::test
