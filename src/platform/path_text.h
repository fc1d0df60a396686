#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumaret::platform {

// The text of a path as UTF-8, for messages and documents. Where the system stores paths as
// bytes (POSIX) these are the bytes themselves, unchecked: whether they are valid UTF-8 is the
// caller's test. Where it stores them as UTF-16 (Windows) the text is converted strictly and is
// empty when the stored name is not valid UTF-16 (an unpaired surrogate), with the last error
// recorded. Any thread.
std::optional<std::string> path_text(const std::filesystem::path& path);

}  // namespace lumaret::platform
