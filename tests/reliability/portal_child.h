#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace lumaret::test {

// The child process that runs the development portal of a `PortalProcess`, on each platform
// its own way. It serves `store` and reports its port; it stops when the object is destroyed
// or when this process ends. Throws std::runtime_error when it cannot be started or its portal
// did not start.
class PortalChild {
 public:
  explicit PortalChild(const std::filesystem::path& store);
  ~PortalChild();
  PortalChild(const PortalChild&) = delete;
  PortalChild& operator=(const PortalChild&) = delete;

  int port() const { return port_; }

  struct Process;  // each platform's own

 private:
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

// The child's side on every platform: runs the portal on `store`, tells `ready` its port (0
// when it could not start), serves until `wait_for_stop` returns, then stops it.
void serve_portal(const std::filesystem::path& store, const std::function<void(int)>& ready,
                  const std::function<void()>& wait_for_stop);

}  // namespace lumaret::test
