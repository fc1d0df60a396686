#include <stdlib.h>

#include <stdexcept>

#include "platform/win_util.h"
#include "support/environment.h"

namespace lumaret::test {

std::vector<std::string> temp_variables() { return {"TMP", "TEMP"}; }

// Through the C runtime, which changes its own copy and the system's environment alike; an
// empty value removes the variable.
void set_variable(const std::string& name, const std::optional<std::string>& value) {
  const std::optional<std::wstring> wide_name = platform::win::wide(name);
  const std::optional<std::wstring> wide_value = platform::win::wide(value.value_or(""));
  if (!wide_name || !wide_value || _wputenv_s(wide_name->c_str(), wide_value->c_str()) != 0) {
    throw std::runtime_error("cannot set " + name);
  }
}

}  // namespace lumaret::test
