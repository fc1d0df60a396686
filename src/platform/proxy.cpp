#include "platform/proxy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace lumaret::platform {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool same_text(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

// The pieces of `text` between any of the `separators`, empty pieces left out.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The value of the lower-case variable when it is set and not empty, else of the upper-case
// one, as libcurl reads them.
std::string variable(const std::string& name) {
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  for (const std::string& candidate : {name, upper}) {
    const std::optional<std::string> value = environment_variable(candidate);
    if (value && !value->empty()) return *value;
  }
  return {};
}

std::optional<std::uint32_t> ipv4(std::string_view text) {
  const std::vector<std::string_view> parts = pieces(text, ".");
  if (parts.size() != 4 || text.front() == '.' || text.back() == '.' ||
      text.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint32_t address = 0;
  for (const std::string_view part : parts) {
    if (part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const int value = std::stoi(std::string(part));
    if (value > 255) return std::nullopt;
    address = address << 8 | static_cast<std::uint32_t>(value);
  }
  return address;
}

// One no_proxy entry against an IPv4 host: the address itself or a CIDR block "a.b.c.d/n".
bool ipv4_entry_matches(std::uint32_t host, std::string_view entry) {
  unsigned bits = 32;
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view count = entry.substr(slash + 1);
    if (count.empty() || count.size() > 2 ||
        !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    bits = static_cast<unsigned>(std::stoi(std::string(count)));
    if (bits > 32) return false;
    entry = entry.substr(0, slash);
  }
  const std::optional<std::uint32_t> network = ipv4(entry);
  if (!network) return false;
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (host & mask) == (*network & mask);
}

bool no_proxy_names(const std::string& no_proxy, std::string_view host) {
  if (no_proxy == "*") return true;
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::optional<std::uint32_t> address = ipv4(host);
  for (std::string_view entry : pieces(no_proxy, ", \t")) {
    if (address) {
      if (ipv4_entry_matches(*address, entry)) return true;
      continue;
    }
    if (entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (entry.size() == host.size() && same_text(entry, host)) return true;
    if (entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
        same_text(entry, host.substr(host.size() - entry.size()))) {
      return true;
    }
  }
  return false;
}

// `text` against `pattern`, where '*' stands for any run of characters; case does not count.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypass_names(std::string_view bypass, const std::string& host) {
  for (const std::string_view entry : pieces(bypass, "; \t\r\n")) {
    if (same_text(entry, "<local>")) {
      if (host.find_first_of(".:") == std::string::npos) return true;
    } else if (glob_matches(entry, host)) {
      return true;
    }
  }
  return false;
}

bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// One server of a proxy list, "[scheme://]host[:port]" (the scheme http or https, the way to
// talk to the proxy), as libcurl's proxy text; empty when malformed.
std::string proxy_server(std::string_view entry) {
  std::string scheme = "http";
  const std::size_t separator = entry.find("://");
  if (separator != std::string_view::npos) {
    scheme = lowered(entry.substr(0, separator));
    if (scheme != "http" && scheme != "https") return {};
    entry.remove_prefix(separator + 3);
  }
  std::string_view host = entry;
  std::string_view port = scheme == "https" ? "443" : "80";
  const std::size_t colon = entry.rfind(':');
  if (colon != std::string_view::npos) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), host_character)) return {};
  if (port.empty() || port.size() > 5 || port.front() == '0' ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(std::string(port)) > 65535) {
    return {};
  }
  return scheme + "://" + std::string(host) + ":" + std::string(port);
}

// The first usable entry of a script's answer: "DIRECT" gives an empty text, a server its
// proxy text; nothing usable gives nothing.
std::optional<std::string> first_script_entry(std::string_view list) {
  for (const std::string_view entry : pieces(list, "; \t\r\n")) {
    if (same_text(entry, "DIRECT")) return std::string();
    std::string server = proxy_server(entry);
    if (!server.empty()) return server;
  }
  return std::nullopt;
}

// The manual proxy for an https address: the "https=" entry, else the first entry without a
// scheme; empty when there is none or it is malformed.
std::string manual_server(std::string_view list) {
  std::string_view chosen;
  bool chosen_for_https = false;
  for (const std::string_view entry : pieces(list, "; \t\r\n")) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (chosen.empty()) chosen = entry;
    } else if (!chosen_for_https && same_text(entry.substr(0, equals), "https")) {
      chosen = entry.substr(equals + 1);
      chosen_for_https = true;
    }
  }
  return chosen.empty() ? std::string() : proxy_server(chosen);
}

ProxyRoute through(ProxyKind kind, std::string proxy) {
  if (proxy.empty()) return ProxyRoute{};
  return ProxyRoute{kind, std::move(proxy)};
}

}  // namespace

const char* proxy_kind_name(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::environment:
      return "environment";
    case ProxyKind::manual:
      return "manual";
    case ProxyKind::script:
      return "script";
    case ProxyKind::auto_detect:
      return "auto_detect";
    case ProxyKind::direct:
      break;
  }
  return "direct";
}

bool operator==(const ProxyRoute& a, const ProxyRoute& b) {
  return a.kind == b.kind && a.proxy == b.proxy;
}

ProxyEnvironment proxy_environment() {
  return ProxyEnvironment{variable("https_proxy"), variable("all_proxy"), variable("no_proxy")};
}

std::optional<ProxyRoute> environment_route(const ProxyEnvironment& environment,
                                            const std::string& host) {
  const std::string& proxy =
      environment.https_proxy.empty() ? environment.all_proxy : environment.https_proxy;
  if (proxy.empty() || no_proxy_names(environment.no_proxy, host)) return std::nullopt;
  return ProxyRoute{ProxyKind::environment, proxy};
}

ProxyRoute system_route(const SystemProxySettings& settings,
                        const std::optional<ScriptAnswer>& script, const std::string& host) {
  const bool scripted = settings.auto_detect || !settings.auto_config_url.empty();
  if (scripted && script) {
    const ProxyKind kind = settings.auto_detect ? ProxyKind::auto_detect : ProxyKind::script;
    if (script->proxy.empty() || bypass_names(script->bypass, host)) return ProxyRoute{};
    if (const std::optional<std::string> entry = first_script_entry(script->proxy)) {
      return through(kind, *entry);
    }
  }
  if (settings.proxy.empty() || bypass_names(settings.bypass, host)) return ProxyRoute{};
  return through(ProxyKind::manual, manual_server(settings.proxy));
}

std::string url_host(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  const std::size_t start = scheme_end + 3;
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace lumaret::platform
