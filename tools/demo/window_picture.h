#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumaret::demo {

// The pixels a window's client area shows, top-down, four bytes each: blue, green, red and one
// unused.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
  // The pixel at (`x`, `y`) as a COLORREF (as GetSysColor gives colours).
  COLORREF at(int x, int y) const {
    const std::uint8_t* pixel = &bgra[4 * (static_cast<std::size_t>(y) * width + x)];
    return RGB(pixel[2], pixel[1], pixel[0]);
  }
};

// What `window`'s client area shows now; nothing when it cannot be copied. The thread that owns
// the window.
std::optional<Picture> take_picture(HWND window);

// Saves `picture` as an RGB PNG file at `file`, replacing it; false when it cannot be written.
bool save_picture(const Picture& picture, const std::filesystem::path& file);

// Saves what `window` shows (its client area, as drawn now) as an RGB PNG file at `file`,
// replacing it. False when the picture cannot be taken or the file cannot be written. The
// thread that owns the window; for the demo and for looking at the window under a virtual
// display.
bool save_window_picture(HWND window, const std::filesystem::path& file);

}  // namespace lumaret::demo
