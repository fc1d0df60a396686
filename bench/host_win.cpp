#include <windows.h>

#include <stdexcept>
#include <thread>

#include "host.h"

namespace lumaret::bench {

// The Windows run is the second column of a table whose machine and load the Linux run states
// (scripts/bench --windows); Windows itself has no load average.
std::string machine() {
  return std::to_string(std::thread::hardware_concurrency()) + " logical cores";
}

std::string load_average() { return "none on Windows"; }

// GetTempPathW reads TMP first, then TEMP.
void use_temp_directory(const std::filesystem::path& dir) {
  SetEnvironmentVariableW(L"TMP", dir.c_str());
  SetEnvironmentVariableW(L"TEMP", dir.c_str());
}

std::uint64_t peak_resident_kib() {
  throw std::runtime_error("the Windows build does not measure its peak memory");
}

void reset_peak_resident() {
  throw std::runtime_error("the Windows build does not measure its peak memory");
}

}  // namespace lumaret::bench
