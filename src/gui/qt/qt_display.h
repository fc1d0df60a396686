#pragma once

#include <string>

#include <QString>

#include "gui/shown_text.h"

namespace lumaret {

// UTF-16 as Qt's string, unchanged. Pure; any thread.
QString qs(const std::u16string& text);

}  // namespace lumaret
