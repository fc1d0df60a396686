#pragma once

#include <string>

namespace lumaret::platform {

// Writes `bytes` to the process's standard output handle with one write call.
// True when the handle is usable and the call wrote every byte. False when the process has no
// usable standard output, when the call fails or when it wrote fewer bytes; `last_error()` then
// holds the reason. A reader that has gone away (a closed pipe) is a failed write here, never a
// signal that ends the process. Nothing is retried. Any thread; concurrent writers interleave.
bool write_standard_output(const std::string& bytes);

}  // namespace lumaret::platform
