#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumaret::bench {

// What the benchmarks ask of the system they run on, one implementation per platform
// (host_posix.cpp, host_win.cpp). One thread.

// The processor and its logical cores, for the table's heading.
std::string machine();

// The load averages over 1, 5 and 15 minutes ("2.10 1.80 1.50"), or why there are none.
std::string load_average();

// Makes `dir` the temporary directory of this process and of the children it starts.
void use_temp_directory(const std::filesystem::path& dir);

// This process's peak resident memory in KiB, and resetting it to the current resident memory,
// so that a later reading covers only what came after. Throw std::runtime_error where the
// system cannot tell or reset it.
std::uint64_t peak_resident_kib();
void reset_peak_resident();

}  // namespace lumaret::bench
