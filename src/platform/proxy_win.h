#pragma once

// The Windows half of the proxy decision (platform/proxy.h), open to the Windows tests.

#include <string>

#include "platform/proxy.h"

namespace lumaret::platform {

// The current user's settings from WinHttpGetIEProxyConfigForCurrentUser; empty settings (a
// direct connection) when they cannot be read or are not valid UTF-16.
SystemProxySettings read_system_proxy_settings();

// The decision of `system_route` for the https `url` from `settings`: a configuration script or
// automatic detection is resolved with WinHttpGetProxyForUrl in a session of its own whose
// resolve, connect, send and receive time-outs are 10 s each; a script that is not found, not
// downloaded or fails counts as none. Blocks while it runs; any thread.
ProxyRoute system_proxy_route(const std::string& url, const SystemProxySettings& settings);

}  // namespace lumaret::platform
