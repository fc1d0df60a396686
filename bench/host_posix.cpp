#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "host.h"

namespace lumaret::bench {

namespace {

std::string first_line_with(const std::filesystem::path& file, const std::string& prefix) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return line;
  }
  return "";
}

}  // namespace

std::string machine() {
  std::string cpu = first_line_with("/proc/cpuinfo", "model name");
  cpu = cpu.substr(cpu.find(':') == std::string::npos ? 0 : cpu.find(':') + 2);
  return cpu + ", " + std::to_string(std::thread::hardware_concurrency()) + " logical cores";
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void use_temp_directory(const std::filesystem::path& dir) { setenv("TMPDIR", dir.c_str(), 1); }

std::uint64_t peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

void reset_peak_resident() {
  // Writing 5 to clear_refs sets the peak to the current resident size (Linux 4.0 and later).
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  if (!clear) throw std::runtime_error("cannot reset the peak resident memory");
}

}  // namespace lumaret::bench
