#pragma once

#include <string>
#include <vector>

#include "core/config.h"

namespace lumaret {

// The options of the command line `arguments` (element 0, the program name, is never looked
// at) applied left to right to the defaults; a later option replaces an earlier one. Values are
// taken as they are, not validated. Throws `Error` "Ожидается значение после параметра" when an
// option that takes a value stands last (also when its name is unknown), "Неизвестный параметр
// запуска" for an unknown name with a value, and "Неверная строка UTF-16" for a value that is
// not valid UTF-16. Pure; any thread.
Config parse_options(const std::vector<std::u16string>& arguments);

}  // namespace lumaret
