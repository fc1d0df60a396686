#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumaret::test {

// Runs `body` in a child process that sees the directory `source` a second time at
// `mount_point` (an existing directory): right after the fork the child enters a mount
// namespace of its own (inside a user namespace of its own when it is not root) and bind-mounts
// `source` there, so nothing outside the child ever sees the mount, which ends with it. Returns
// what `body` returned (an exception it throws gives its text), or an empty optional when this
// machine lets no process make such a mount. A child still running after 60 s is killed and
// std::runtime_error is thrown; so is a failed fork or a child that ends without an answer.
// One thread.
std::optional<std::string> in_bind_mount(const std::filesystem::path& source,
                                         const std::filesystem::path& mount_point,
                                         const std::function<std::string()>& body);

}  // namespace lumaret::test
