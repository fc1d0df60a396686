#pragma once

#include <cstdint>
#include <filesystem>

namespace lumaret::platform {

// Starts `program` as a process of its own that outlives the caller and is nobody's child to
// wait for: a new session, no arguments besides its name, the caller's environment, standard
// input and output on the null device, and `working_directory` as its current directory. A
// file the system refuses as not executable because it has no binary format is run through
// "/bin/sh" only with `run_scripts_through_shell` (test builds only, the build setting of the
// same name); otherwise it fails to start (error 193). True once the program runs; false when it
// could not be started (missing, not executable, a working directory that cannot be entered),
// with the reason in `last_error()`. Returns without waiting for the program. Any thread.
bool launch_detached(const std::filesystem::path& program,
                     const std::filesystem::path& working_directory,
                     bool run_scripts_through_shell);

// The Windows error that a failed ShellExecuteW result (a value of at most 32) stands for:
// the shell's own codes become the system's errors they mean (26: 32 sharing violation; 27
// and 31: 1155 no association; 28 to 30: 1156 DDE failure; 32: 1157 DLL not found), 0 (out of
// resources) becomes 8, and the values up to 25 are the system's errors already. So a missing
// association is never told as a general failure (31) nor a missing DLL as a sharing violation
// (32). Platform-free; any thread.
std::uint32_t shell_execute_error(std::intptr_t result);

}  // namespace lumaret::platform
