#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Shared pieces of the fuzz targets. Each target feeds one input to the function under test
// and checks two things: the function fails only in the ways it documents, and what it accepts
// keeps the guarantees its callers rely on. Anything else is a finding: the target prints what
// broke and aborts, so libFuzzer keeps the input. One thread.

namespace lumaret::fuzz {

// The kinds of failure a function documents.
enum Documented : unsigned {
  kError = 1,       // lumaret::Error
  kDiagnostic = 2,  // lumaret::DiagnosticError
  kJson = 4,        // the JSON library's exceptions
  kFilesystem = 8,  // std::filesystem::filesystem_error
};

// Runs `call`; returns true when it returned, false when it threw a documented failure. Any
// other exception is a finding.
bool completes(unsigned documented, const std::function<void()>& call);

// Prints the broken guarantee and aborts.
[[noreturn]] void finding(const std::string& what);

// Checks a guarantee; a false condition is a finding.
inline void require(bool condition, const std::string& what) {
  if (!condition) finding(what);
}

std::string text_of(const std::uint8_t* data, std::size_t size);

// Writes the bytes to `path`, replacing it; a failure to write is a finding of the harness.
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// A directory of this process for the files a target writes, removed at exit.
const std::filesystem::path& scratch();

}  // namespace lumaret::fuzz
