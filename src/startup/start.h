#pragma once

#include <string>
#include <vector>

namespace lumaret {

// The updater's start-up, the same on every system; each system's entry point (main or
// wWinMain) calls it and returns what it returns. `argc` and `argv` are what `main` received;
// a system that keeps the command line itself passes 0 and null (see
// `platform::command_line`). "--self-test" first runs the self-test and nothing else, before
// any part of the window exists and before any argument is converted, so whatever follows it
// never opens a window and it needs no display. Any other start parses the options,
// discovers the directories left open and runs the window. Every start-up failure is shown in
// an error box and gives 1. Main thread, once.
int start(int argc, char** argv);

// The same start-up on a command line already read (as `raw_command_line` gives it, element 0
// the program name), for a program that took its own options out of it first. Main thread,
// once.
int start(const std::vector<std::string>& raw);

}  // namespace lumaret
