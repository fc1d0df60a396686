#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>

namespace lumaret::demo {

// Saves what `window` shows (its client area, as drawn now) as an RGB PNG file at `file`,
// replacing it. False when the picture cannot be taken or the file cannot be written. The
// thread that owns the window; for the demo and for looking at the window under a virtual
// display.
bool save_window_picture(HWND window, const std::filesystem::path& file);

}  // namespace lumaret::demo
