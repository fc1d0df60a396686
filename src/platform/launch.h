#pragma once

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

}  // namespace lumaret::platform
