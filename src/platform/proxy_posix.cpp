#include "platform/proxy.h"

namespace lumaret::platform {

// This system has no proxy settings of its own beside curl's variables.
ProxyRoute proxy_route(const std::string& url) {
  return environment_route(proxy_environment(), url_host(url)).value_or(ProxyRoute{});
}

}  // namespace lumaret::platform
