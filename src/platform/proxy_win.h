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
// resolve, connect, send and receive time-outs are 10 s each, waited for 15 s at most; a script
// that is not found, not downloaded in time or fails counts as none. Blocks while it runs (15 s
// at most); any thread.
ProxyRoute system_proxy_route(const std::string& url, const SystemProxySettings& settings);

}  // namespace lumaret::platform
