#pragma once

#include <memory>
#include <string>

namespace lumaret::test {

// For one scope, sends this process's connections to HTTPS addresses through the proxy at
// `address` ("http://127.0.0.1:<port>"), set the way a user of this system sets one: on POSIX
// curl's variable https_proxy; on Windows the user's proxy settings as Windows stores them (the
// Internet settings' DefaultConnectionSettings), written into a private key that stands in for
// the current user's registry key in this process only (RegOverridePredefKey), so other
// processes keep their settings. curl's other proxy variables are removed meanwhile. Everything
// is restored on destruction. One thread; throws std::runtime_error when it cannot be set.
class ScopedSystemProxy {
 public:
  explicit ScopedSystemProxy(const std::string& address);
  ~ScopedSystemProxy();
  ScopedSystemProxy(const ScopedSystemProxy&) = delete;
  ScopedSystemProxy& operator=(const ScopedSystemProxy&) = delete;

  // The kind of route the portal client reports for this proxy: "environment" or "manual".
  static const char* kind();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The names of curl's proxy variables, both cases.
const char* const* proxy_variables();

}  // namespace lumaret::test
