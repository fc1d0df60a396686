#pragma once

#include <optional>
#include <string>

namespace lumaret::platform {

// The way out to one HTTPS address: directly or through an HTTP proxy. The decision reads only
// settings of this process and user; it never throws and never fails: whatever cannot be read
// or understood means a direct connection. Any thread.

// Where the decision came from: "direct", "environment" (curl's proxy variables), and on
// Windows the user's settings: "manual" (a proxy entered by hand), "script" (a configuration
// script's address) and "auto_detect" (a script found by automatic detection).
enum class ProxyKind { direct, environment, manual, script, auto_detect };
const char* proxy_kind_name(ProxyKind kind);

struct ProxyRoute {
  ProxyKind kind = ProxyKind::direct;
  // The proxy as libcurl's proxy option takes it; empty exactly when `kind` is direct. From the
  // user's settings always "http://host:port" or "https://host:port" with a checked host.
  std::string proxy;
};

bool operator==(const ProxyRoute& a, const ProxyRoute& b);

// curl's proxy variables for an https address, each the lower-case name's value when that is
// set and not empty, else the upper-case name's: https_proxy, all_proxy and no_proxy.
struct ProxyEnvironment {
  std::string https_proxy;
  std::string all_proxy;
  std::string no_proxy;
};
ProxyEnvironment proxy_environment();

// The environment's proxy for `host`, as libcurl would choose it: https_proxy, else all_proxy,
// unless no_proxy is "*" or names the host (a name matches itself and its subdomains, a leading
// dot is ignored; an IPv4 address matches an address or a CIDR block). Empty when no variable
// applies to the host.
std::optional<ProxyRoute> environment_route(const ProxyEnvironment& environment,
                                            const std::string& host);

// The user's proxy settings as WinHttpGetIEProxyConfigForCurrentUser gives them, in UTF-8.
struct SystemProxySettings {
  bool auto_detect = false;
  std::string auto_config_url;
  std::string proxy;   // "host:port" for every scheme, or "http=…;https=…"
  std::string bypass;  // "*.example.com;<local>;host", separated by ';' or white space
};

// What WinHttpGetProxyForUrl found for the address: `proxy` empty for a direct connection,
// else its list of proxies; the bypass list that comes with it.
struct ScriptAnswer {
  std::string proxy;
  std::string bypass;
};

// The decision from the user's settings for an https address on `host` (a name, an IPv4
// address or a bracketless IPv6 address), pure:
// - with automatic detection or a script address, and `script` found: its first usable entry
//   ("DIRECT" is one) unless its bypass list names the host; the kind says which of the two
//   asked (detection when both are set);
// - otherwise a manual proxy: its "https=" entry, else its first entry without a scheme, unless
//   the bypass list names the host (`*` stands for any run of characters, "<local>" for a name
//   without a dot, every other entry for exactly the host it writes; case does not count);
// - otherwise, and for entries that are malformed (a host with other characters than letters,
//   digits, '.', '-' and '_', a port outside 1 to 65535, user names, paths), a direct
//   connection. An entry without a port names port 80 (https://: 443).
ProxyRoute system_route(const SystemProxySettings& settings,
                        const std::optional<ScriptAnswer>& script, const std::string& host);

// The host of an absolute URL "scheme://host[:port]/…", without brackets for IPv6; empty when
// it has none.
std::string url_host(const std::string& url);

// The way out to the https `url`: curl's proxy variables when one applies to its host, on both
// builds; otherwise, on Windows, the user's proxy settings (a configuration script or automatic
// detection resolved for `url` by WinHTTP, waited for 15 s at most); otherwise direct. Blocks
// while a script is found and run.
ProxyRoute proxy_route(const std::string& url);

}  // namespace lumaret::platform
