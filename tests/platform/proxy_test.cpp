#include "platform/proxy.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/platform/environment.h"

namespace lumaret::platform {

void PrintTo(const ProxyRoute& route, std::ostream* out) {
  *out << proxy_kind_name(route.kind) << " '" << route.proxy << "'";
}

namespace {

ProxyRoute direct() { return ProxyRoute{}; }
ProxyRoute manual(const std::string& proxy) { return ProxyRoute{ProxyKind::manual, proxy}; }

struct SystemCase {
  std::string name;
  SystemProxySettings settings;
  std::optional<ScriptAnswer> script;
  std::string host;
  ProxyRoute expected;
};

TEST(ProxyDecision, TheUsersSettingsGiveOneRouteForTheAddress) {
  const std::string company = "portal.example.com";
  const SystemProxySettings all{false, "", "proxy.corp:8080", ""};
  const std::vector<SystemCase> cases = {
      {"nothing set", {}, std::nullopt, company, direct()},
      {"manual for all schemes", all, std::nullopt, company, manual("http://proxy.corp:8080")},
      {"manual without a port names port 80",
       {false, "", "proxy.corp", ""},
       std::nullopt,
       company,
       manual("http://proxy.corp:80")},
      {"manual through an https proxy",
       {false, "", "https://proxy.corp", ""},
       std::nullopt,
       company,
       manual("https://proxy.corp:443")},
      {"per scheme: the https entry",
       {false, "", "http=web:80;https=secure:8443;ftp=f:21", ""},
       std::nullopt,
       company,
       manual("http://secure:8443")},
      {"per scheme, white space between",
       {false, "", "http=web:80 https=secure:8443", ""},
       std::nullopt,
       company,
       manual("http://secure:8443")},
      {"per scheme without https: direct",
       {false, "", "http=web:80;socks=s:1080", ""},
       std::nullopt,
       company,
       direct()},
      {"per scheme: the https entry wins over one for all",
       {false, "", "all:3128;https=secure:8443", ""},
       std::nullopt,
       company,
       manual("http://secure:8443")},
      {"bypass by suffix",
       {false, "", "proxy.corp:8080", "*.example.com"},
       std::nullopt,
       company,
       direct()},
      {"bypass by suffix, other case",
       {false, "", "proxy.corp:8080", "*.EXAMPLE.com"},
       std::nullopt,
       company,
       direct()},
      {"a suffix does not name the bare domain",
       {false, "", "proxy.corp:8080", "*.example.com"},
       std::nullopt,
       "example.com",
       manual("http://proxy.corp:8080")},
      {"bypass by exact host",
       {false, "", "proxy.corp:8080", "intranet;portal.example.com"},
       std::nullopt,
       company,
       direct()},
      {"an exact host names no other",
       {false, "", "proxy.corp:8080", "portal.example"},
       std::nullopt,
       company,
       manual("http://proxy.corp:8080")},
      {"bypass by address prefix",
       {false, "", "proxy.corp:8080", "10.*"},
       std::nullopt,
       "10.1.2.3",
       direct()},
      {"<local> for a dotless host",
       {false, "", "proxy.corp:8080", "<local>"},
       std::nullopt,
       "portal",
       direct()},
      {"<local> not for 127.0.0.1",
       {false, "", "proxy.corp:8080", "<local>"},
       std::nullopt,
       "127.0.0.1",
       manual("http://proxy.corp:8080")},
      {"<local> not for a dotted name",
       {false, "", "proxy.corp:8080", "<local>"},
       std::nullopt,
       company,
       manual("http://proxy.corp:8080")},
      {"a script's proxy",
       {false, "http://wpad/proxy.pac", "", ""},
       ScriptAnswer{"script-proxy:3128", ""},
       company,
       ProxyRoute{ProxyKind::script, "http://script-proxy:3128"}},
      {"a script's list: the first entry",
       {false, "http://wpad/proxy.pac", "", ""},
       ScriptAnswer{"first:1; second:2", ""},
       company,
       ProxyRoute{ProxyKind::script, "http://first:1"}},
      {"a script that says DIRECT first",
       {false, "http://wpad/proxy.pac", "", ""},
       ScriptAnswer{"DIRECT;later:3128", ""},
       company,
       direct()},
      {"a script's answer for a direct connection",
       {false, "http://wpad/proxy.pac", "", ""},
       ScriptAnswer{"", ""},
       company,
       direct()},
      {"a script's bypass list",
       {false, "http://wpad/proxy.pac", "", ""},
       ScriptAnswer{"script-proxy:3128", "*.example.com"},
       company,
       direct()},
      {"auto-detect",
       {true, "", "", ""},
       ScriptAnswer{"found:8080", ""},
       company,
       ProxyRoute{ProxyKind::auto_detect, "http://found:8080"}},
      {"auto-detect without a script found: direct",
       {true, "", "", ""},
       std::nullopt,
       company,
       direct()},
      {"a script not found falls back to the manual proxy",
       {true, "http://wpad/proxy.pac", "proxy.corp:8080", ""},
       std::nullopt,
       company,
       manual("http://proxy.corp:8080")},
      {"a script answer wins over the manual proxy",
       {false, "http://wpad/p.pac", "m:1", ""},
       ScriptAnswer{"s:2", ""},
       company,
       ProxyRoute{ProxyKind::script, "http://s:2"}},
      {"a script answer without a usable entry: the manual proxy",
       {false, "http://wpad/p.pac", "m:1", ""},
       ScriptAnswer{"@;;/bad:1;:9", ""},
       company,
       manual("http://m:1")},
      {"a script answer ignored when no script was asked for",
       {false, "", "", ""},
       ScriptAnswer{"s:2", ""},
       company,
       direct()},
      {"malformed: empty entries", {false, "", ";;  ;", ""}, std::nullopt, company, direct()},
      {"malformed: a user name",
       {false, "", "user:pw@proxy.corp:8080", ""},
       std::nullopt,
       company,
       direct()},
      {"malformed: a path",
       {false, "", "proxy.corp:8080/path", ""},
       std::nullopt,
       company,
       direct()},
      {"malformed: a port out of range",
       {false, "", "proxy.corp:65536", ""},
       std::nullopt,
       company,
       direct()},
      {"malformed: a port with letters",
       {false, "", "proxy.corp:80a", ""},
       std::nullopt,
       company,
       direct()},
      {"malformed: an empty port", {false, "", "proxy.corp:", ""}, std::nullopt, company, direct()},
      {"malformed: another proxy scheme",
       {false, "", "socks5://proxy.corp:1080", ""},
       std::nullopt,
       company,
       direct()},
      {"malformed: an empty https entry",
       {false, "", "https=", ""},
       std::nullopt,
       company,
       direct()},
      {"malformed: no host", {false, "", "https=:8080", ""}, std::nullopt, company, direct()},
      {"malformed: a control character",
       {false, "", "proxy\x01.corp:8080", ""},
       std::nullopt,
       company,
       direct()},
      {"malformed bypass entries name nothing",
       {false, "", "proxy.corp:8080", "<loc;[;**x"},
       std::nullopt,
       company,
       manual("http://proxy.corp:8080")},
  };
  for (const SystemCase& item : cases) {
    EXPECT_EQ(system_route(item.settings, item.script, item.host), item.expected) << item.name;
  }
}

struct EnvironmentCase {
  std::string name;
  ProxyEnvironment environment;
  std::string host;
  std::optional<ProxyRoute> expected;
};

TEST(ProxyDecision, CurlsVariablesApplyAsCurlReadsThem) {
  const ProxyRoute https{ProxyKind::environment, "http://env-proxy:3128"};
  const std::vector<EnvironmentCase> cases = {
      {"none set", {}, "portal.example.com", std::nullopt},
      {"https_proxy", {"http://env-proxy:3128", "", ""}, "portal.example.com", https},
      {"all_proxy when https_proxy is not set",
       {"", "socks5://all:1080", ""},
       "portal.example.com",
       ProxyRoute{ProxyKind::environment, "socks5://all:1080"}},
      {"https_proxy before all_proxy",
       {"http://env-proxy:3128", "http://all:1", ""},
       "portal.example.com",
       https},
      {"no_proxy *", {"http://env-proxy:3128", "", "*"}, "portal.example.com", std::nullopt},
      {"no_proxy names the domain",
       {"http://env-proxy:3128", "", "localhost, example.com"},
       "portal.example.com",
       std::nullopt},
      {"no_proxy with a leading dot",
       {"http://env-proxy:3128", "", ".example.com"},
       "portal.example.com",
       std::nullopt},
      {"no_proxy is not a bare suffix",
       {"http://env-proxy:3128", "", "ample.com"},
       "portal.example.com",
       https},
      {"no_proxy names the host exactly",
       {"http://env-proxy:3128", "", "PORTAL.example.com"},
       "portal.example.com",
       std::nullopt},
      {"no_proxy by address",
       {"http://env-proxy:3128", "", "127.0.0.1"},
       "127.0.0.1",
       std::nullopt},
      {"no_proxy by CIDR block",
       {"http://env-proxy:3128", "", "127.0.0.0/8"},
       "127.0.0.1",
       std::nullopt},
      {"no_proxy block that leaves the host out",
       {"http://env-proxy:3128", "", "10.0.0.0/8"},
       "127.0.0.1",
       https},
      {"no_proxy with another host",
       {"http://env-proxy:3128", "", "localhost"},
       "127.0.0.1",
       https},
  };
  for (const EnvironmentCase& item : cases) {
    EXPECT_EQ(environment_route(item.environment, item.host), item.expected) << item.name;
  }
}

// Names differ in more than case: Windows' variables are one whatever their case.
TEST(ProxyDecision, TheProcessEnvironmentIsReadForEveryAddress) {
  test::ScopedVariable https("https_proxy", "http://lower:1");
  test::ScopedVariable all_lower("all_proxy", std::nullopt);
  test::ScopedVariable all_upper("ALL_PROXY", "http://all:3");
  test::ScopedVariable no_lower("no_proxy", std::nullopt);
  test::ScopedVariable no_upper("NO_PROXY", "elsewhere.example");
  const ProxyEnvironment environment = proxy_environment();
  EXPECT_EQ(environment.https_proxy, "http://lower:1");
  EXPECT_EQ(environment.all_proxy, "http://all:3");
  EXPECT_EQ(environment.no_proxy, "elsewhere.example");
  EXPECT_EQ(proxy_route("https://portal.example.com:8443/x"),
            (ProxyRoute{ProxyKind::environment, "http://lower:1"}));
  EXPECT_EQ(proxy_route("https://a.elsewhere.example/"), ProxyRoute{});
}

TEST(ProxyDecision, UrlHostTakesTheAuthoritysHost) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://portal.example.com", "portal.example.com"},
      {"https://portal.example.com:8443/api?x=1", "portal.example.com"},
      {"https://127.0.0.1:47443/", "127.0.0.1"},
      {"https://[::1]:443/", "::1"},
      {"https://user@host:1/", "host"},
      {"no scheme", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

}  // namespace
}  // namespace lumaret::platform
