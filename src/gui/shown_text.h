#pragma once

#include <string>

namespace lumaret {

// Text as the window and the message boxes show it, without any toolkit. Pure; any thread.

// UTF-8 to UTF-16 for display (`widen`); text that is not valid UTF-8 shows as
// "Недопустимая строка". Never throws.
std::u16string w(const std::string& text);

// The window's caption: "Lumaret · Лаунчер " and the updater version.
std::u16string title_text();

// The caption, built once by `title_text` on first use; the caption of every box the window
// shows.
const std::u16string& title();

// The caption of a box shown before there is a window.
inline constexpr char kStartupCaption[] = "Lumaret · Обновлятор";

}  // namespace lumaret
