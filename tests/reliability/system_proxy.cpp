#include "reliability/system_proxy.h"

namespace lumaret::test {

const char* const* proxy_variables() {
  static const char* const names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                      "no_proxy",    "NO_PROXY",    nullptr};
  return names;
}

}  // namespace lumaret::test
