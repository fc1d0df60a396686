#pragma once

#include <cstddef>

namespace lumaret::test {

// How many files, and other objects of the system, this process holds open right now: its
// descriptors on POSIX, its handles on Windows. Tests compare two counts around a call to show
// that the call closed what it opened.
std::size_t open_handles();

}  // namespace lumaret::test
