#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "support/platform/environment.h"

namespace lumaret::test {

std::string user_name() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
}

std::string host_name() {
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

std::optional<std::string> system_trust_unavailable() { return std::nullopt; }

std::vector<std::string> temp_variables() { return {"TMPDIR"}; }

void set_variable(const std::string& name, const std::optional<std::string>& value) {
  const int result = value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  if (result != 0) throw std::runtime_error("cannot set " + name);
}

}  // namespace lumaret::test
