#include "support/processes/child_role.h"

#include <map>

#include "platform/command_line.h"

namespace lumaret::test {
namespace {

constexpr const char* kRoleSwitch = "--lumaret-child";

std::map<std::string, ChildRoleMain>& roles() {
  static std::map<std::string, ChildRoleMain> registered;
  return registered;
}

}  // namespace

ChildRole::ChildRole(const char* name, ChildRoleMain main) { roles()[name] = main; }

std::optional<int> run_child_role(int argc, char** argv) {
  const std::optional<std::vector<std::string>> arguments = platform::command_line(argc, argv);
  if (!arguments || arguments->size() < 3 || (*arguments)[1] != kRoleSwitch) return std::nullopt;
  const auto role = roles().find((*arguments)[2]);
  if (role == roles().end()) return 2;
  return role->second(std::vector<std::string>(arguments->begin() + 3, arguments->end()));
}

std::vector<std::string> child_role_arguments(const std::string& role,
                                              const std::vector<std::string>& arguments) {
  std::vector<std::string> result{kRoleSwitch, role};
  result.insert(result.end(), arguments.begin(), arguments.end());
  return result;
}

}  // namespace lumaret::test
