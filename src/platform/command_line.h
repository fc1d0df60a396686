#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumaret::platform {

// The arguments the process was started with, element 0 the program name, as the system hands
// them over: UTF-8 text that nobody has checked yet. `argc` and `argv` are those `main`
// received; a system that keeps the command line itself reads it from there and ignores them.
// Empty when the system cannot give the arguments; `last_error()` then holds the reason.
// Main thread, before anything else runs.
std::optional<std::vector<std::string>> command_line(int argc, char** argv);

}  // namespace lumaret::platform
