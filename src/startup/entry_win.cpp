#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "startup/start.h"

// The Windows entry point of the GUI-subsystem program (linked with -municode). The start-up
// reads the command line itself through GetCommandLineW, so nothing is handed on. Compiled into
// each updater executable only, never into a library, so test programs keep their own main.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return lumaret::start(0, nullptr); }
