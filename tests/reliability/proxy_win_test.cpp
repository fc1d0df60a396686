#include <string>

#include <gtest/gtest.h>

#include "platform/proxy_win.h"
#include "reliability/system_proxy.h"
#include "reliability/tunnel_proxy.h"

namespace lumaret::platform {

void PrintTo(const ProxyRoute& route, std::ostream* out) {
  *out << proxy_kind_name(route.kind) << " '" << route.proxy << "'";
}

namespace {

using test::TunnelProxy;

constexpr const char* kPortal = "https://portal.example.com/api/v1/setup/catalog";

// The settings as Windows stores them for the current user come back through WinHTTP.
TEST(WindowsProxySettings, TheUsersManualProxyIsReadBack) {
  const SystemProxySettings none = read_system_proxy_settings();
  EXPECT_TRUE(none.proxy.empty()) << none.proxy;
  {
    const test::ScopedSystemProxy system_proxy("http://127.0.0.1:3128");
    const SystemProxySettings settings = read_system_proxy_settings();
    EXPECT_EQ(settings.proxy, "127.0.0.1:3128");
    EXPECT_FALSE(settings.auto_detect);
    EXPECT_EQ(settings.auto_config_url, "");
    EXPECT_EQ(proxy_route(kPortal), (ProxyRoute{ProxyKind::manual, "http://127.0.0.1:3128"}));
  }
  EXPECT_TRUE(read_system_proxy_settings().proxy.empty());
}

std::string script_url(const TunnelProxy& server) { return server.address() + "/proxy.pac"; }

// A configuration script is fetched and run by WinHTTP for the address; one that is garbage or
// never answers means a direct connection (or the manual proxy when one is set).
TEST(WindowsProxySettings, AConfigurationScriptIsResolvedForTheAddress) {
  TunnelProxy server;
  server.serve_script(
      "function FindProxyForURL(url, host) {\n"
      "  if (host == \"direct.example.com\") return \"DIRECT\";\n"
      "  return \"PROXY 127.0.0.1:" +
      std::to_string(server.port()) +
      "; DIRECT\";\n"
      "}\n");
  const SystemProxySettings settings{false, script_url(server), "", ""};
  EXPECT_EQ(system_proxy_route(kPortal, settings),
            (ProxyRoute{ProxyKind::script, "http://127.0.0.1:" + std::to_string(server.port())}));
  EXPECT_EQ(system_proxy_route("https://direct.example.com/", settings), ProxyRoute{});
}

TEST(WindowsProxySettings, AScriptThatIsGarbageOrSilentMeansNoScript) {
  TunnelProxy garbage;
  garbage.serve_script("this is { not a script");
  const SystemProxySettings broken{false, script_url(garbage), "", ""};
  EXPECT_EQ(system_proxy_route(kPortal, broken), ProxyRoute{});
  const SystemProxySettings broken_with_manual{false, script_url(garbage), "manual.corp:8080", ""};
  EXPECT_EQ(system_proxy_route(kPortal, broken_with_manual),
            (ProxyRoute{ProxyKind::manual, "http://manual.corp:8080"}));

  TunnelProxy silent;
  silent.serve_script("", true);
  const SystemProxySettings unanswered{false, script_url(silent), "", ""};
  EXPECT_EQ(system_proxy_route(kPortal, unanswered), ProxyRoute{});
}

}  // namespace
}  // namespace lumaret::platform
