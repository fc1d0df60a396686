#pragma once

#include <filesystem>
#include <memory>

// What each platform's holding child does with the system's own calls.
namespace lumaret::test {

// `path` open for reading and writing (created when missing), shared with every other opener,
// for as long as the result lives. Throws std::runtime_error when it cannot be opened.
std::shared_ptr<void> open_shared(const std::filesystem::path& path);

// `path` opened as by `open_shared`, with a record lock on its byte 0. Throws
// std::runtime_error when the file cannot be opened or locked.
std::shared_ptr<void> record_lock_first_byte(const std::filesystem::path& path);

}  // namespace lumaret::test
