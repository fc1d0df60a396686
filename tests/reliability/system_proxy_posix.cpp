#include <optional>
#include <vector>

#include "reliability/system_proxy.h"
#include "support/platform/environment.h"

namespace lumaret::test {

struct ScopedSystemProxy::State {
  std::vector<std::unique_ptr<ScopedVariable>> variables;
};

ScopedSystemProxy::ScopedSystemProxy(const std::string& address)
    : state_(std::make_unique<State>()) {
  for (const char* const* name = proxy_variables(); *name != nullptr; ++name) {
    state_->variables.push_back(std::make_unique<ScopedVariable>(*name, std::nullopt));
  }
  state_->variables.push_back(std::make_unique<ScopedVariable>("https_proxy", address));
}

ScopedSystemProxy::~ScopedSystemProxy() {
  // the variables are restored in reverse order of their setting
  while (!state_->variables.empty()) state_->variables.pop_back();
}

const char* ScopedSystemProxy::kind() { return "environment"; }

}  // namespace lumaret::test
