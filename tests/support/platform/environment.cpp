#include "support/platform/environment.h"

#include "core/text.h"
#include "platform/system.h"

namespace lumaret::test {

ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(platform::environment_variable(name_)) {
  set_variable(name_, value);
}

ScopedVariable::~ScopedVariable() { set_variable(name_, saved_); }

ScopedTempDirectory::ScopedTempDirectory(const std::filesystem::path& directory) {
  for (const std::string& name : temp_variables()) {
    variables_.push_back(std::make_unique<ScopedVariable>(name, path_utf8(directory)));
  }
}

}  // namespace lumaret::test
