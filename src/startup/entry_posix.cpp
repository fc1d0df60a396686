#include "startup/start.h"

// The POSIX entry point: the start-up with the arguments the system handed over. Compiled into
// each updater executable only, never into a library, so test programs keep their own main.
int main(int argc, char** argv) { return lumaret::start(argc, argv); }
