#include <algorithm>
#include <string_view>

#include "platform/process.h"

namespace lumaret::platform {
namespace {

// The name of a "NAME=value" entry; a leading "=" belongs to the name ("=C:=C:\\dir").
std::string_view name_of(const std::string& entry) {
  return std::string_view(entry).substr(0, entry.find('=', 1));
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool name_before(const std::string& a, const std::string& b) {
  const std::string_view left = name_of(a);
  const std::string_view right = name_of(b);
  return std::lexicographical_compare(
      left.begin(), left.end(), right.begin(), right.end(), [](char x, char y) {
        return static_cast<unsigned char>(upper(x)) < static_cast<unsigned char>(upper(y));
      });
}

}  // namespace

std::vector<std::string> sorted_environment(std::vector<std::string> environment) {
  std::stable_sort(environment.begin(), environment.end(), name_before);
  return environment;
}

}  // namespace lumaret::platform
