#include "support/platform/links.h"

namespace lumaret::test {

std::optional<std::string> link_case_unavailable(const std::string& label) {
  if (label.find("link") == std::string::npos) return std::nullopt;
  return links_unavailable();
}

}  // namespace lumaret::test
