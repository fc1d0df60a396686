#pragma once

#include <string>
#include <vector>

namespace lumaret {

// True when the command line (as `raw_command_line` gives it) asks for the self-test: its first
// argument after the program name is exactly "--self-test". Decided before any argument is
// converted, so no later argument can turn a self-test into a start of the window. Pure; any
// thread.
bool is_self_test(const std::vector<std::string>& arguments);

// The identity document: a compact JSON object with the members "arch", "module_id",
// "platform", "status" and "version" in this order, without a trailing line break. Pure.
std::string self_test_document();

// Runs the self-test for the command line `arguments` (as `raw_command_line` gives it) and
// returns the exit code. First the compiled-in trust key must decode to 32 bytes, else 1. Then
// "--self-test" alone writes the document to standard output with one write call;
// "--self-test" "--self-test-output" FILE replaces FILE atomically with it; both give 0 on
// success and 1 when the output fails. Any other argument list, one with an argument that is
// not valid UTF-8 included, gives 2 and writes nothing. Never throws (any exception gives 1),
// shows nothing, logs nothing and touches no installation. Main thread.
int run_self_test(const std::vector<std::string>& arguments);

}  // namespace lumaret
