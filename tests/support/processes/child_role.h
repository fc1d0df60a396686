#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumaret::test {

// A test program doubles as the helper processes of its tests: started with "--lumaret-child",
// a role name and the role's arguments, its main runs that role instead of the tests and ends
// with the role's exit code. Roles register themselves while the program starts (a static
// `ChildRole`), so every test program that uses a helper also carries its role.

using ChildRoleMain = int (*)(const std::vector<std::string>& arguments);

class ChildRole {
 public:
  ChildRole(const char* name, ChildRoleMain main);
};

// Runs the role this process was started for; empty when it was started to run tests.
std::optional<int> run_child_role(int argc, char** argv);

// The arguments that start this test program in `role` with `arguments`.
std::vector<std::string> child_role_arguments(const std::string& role,
                                              const std::vector<std::string>& arguments);

}  // namespace lumaret::test
