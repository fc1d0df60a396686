#pragma once

#include <string>

namespace lumaret {

// The names the window shows for codes, in UTF-8. Pure; any thread.

// The Russian text of a row's status code ("up_to_date" is "Актуально", ...); a code not in
// the table is returned unchanged.
std::string state_name(const std::string& code);

// The Russian name of a component id ("shell" is "Оболочка", ...); any other id is returned
// unchanged.
std::string component_name(const std::string& id);

}  // namespace lumaret
