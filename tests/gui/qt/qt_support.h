#pragma once

#include <functional>

namespace lumaret {
class QtWindow;
}

namespace lumaret::test {

// Every Qt test program runs one QApplication on Qt's offscreen platform (unless the
// environment names another platform) with Qt's Russian texts, created before the first test
// and destroyed after the last; the locale's character handling is UTF-8 again afterwards, as
// in the updater.

// The name of the test platform's second screen, 1024 by 600 pixels, right of the first (1920
// by 1080).
inline constexpr char kSmallScreen[] = "small";

// Handles the window thread's events until `done` holds. A test that waits more than two
// minutes fails instead of hanging (a guard against a job that never ends, not a timing check).
void wait_until(const std::function<bool()>& done);

// Waits until the window's job (and any job its result started) has ended.
void wait_idle(const QtWindow& window);

// Handles the events that are ready now (layout and scroll bar updates), without waiting.
void settle();

}  // namespace lumaret::test
