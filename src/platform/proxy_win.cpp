#include "platform/proxy_win.h"

#include "platform/win_util.h"

#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace lumaret::platform {
namespace {

constexpr int kScriptTimeoutMs = 10000;
constexpr auto kScriptDeadline = std::chrono::seconds(15);

// A string that WinHTTP allocated for the caller, freed with GlobalFree as its documentation
// asks, on every path.
struct GlobalText {
  LPWSTR text = nullptr;
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text != nullptr) GlobalFree(text);
  }
  // The text in UTF-8; empty for none; nothing for one that is not valid UTF-16.
  std::optional<std::string> utf8() const {
    if (text == nullptr) return std::string();
    return win::utf8(text);
  }
};

struct InternetFree {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetFree>;

std::optional<ScriptAnswer> resolve_script(const std::wstring& url,
                                           const SystemProxySettings& settings) {
  const std::optional<std::wstring> script_url = win::wide(settings.auto_config_url);
  if (!script_url) return std::nullopt;
  const Internet session(WinHttpOpen(L"LumaretUpdater/1", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session || !WinHttpSetTimeouts(session.get(), kScriptTimeoutMs, kScriptTimeoutMs,
                                      kScriptTimeoutMs, kScriptTimeoutMs)) {
    return std::nullopt;
  }
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (settings.auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!script_url->empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url->c_str();
  }
  // A script behind Windows authentication is fetched with the signed-in user's credentials.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  const BOOL found = WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info);
  GlobalText proxy, bypass;
  proxy.text = info.lpszProxy;
  bypass.text = info.lpszProxyBypass;
  if (!found) return std::nullopt;
  const std::optional<std::string> proxy_text = proxy.utf8();
  const std::optional<std::string> bypass_text = bypass.utf8();
  if (!proxy_text || !bypass_text) return std::nullopt;
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return ScriptAnswer{};
  return ScriptAnswer{*proxy_text, *bypass_text};
}

// The answer of a resolution that may outlive its caller.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<ScriptAnswer> answer;
};

// `resolve_script` with a deadline of its own: WinHTTP's session time-outs are not promised to
// cover the script's download (Wine's do not), and a script server that accepts and never
// answers must not hold the check. The resolution runs on a thread of its own; past the
// deadline it is left to end by itself, holding only its shared answer, and counts as none.
std::optional<ScriptAnswer> resolve_within_deadline(const std::wstring& url,
                                                    const SystemProxySettings& settings) {
  auto pending = std::make_shared<PendingAnswer>();
  try {
    std::thread([pending, url, settings] {
      std::optional<ScriptAnswer> answer = resolve_script(url, settings);
      const std::lock_guard<std::mutex> lock(pending->mutex);
      pending->answer = std::move(answer);
      pending->finished = true;
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (!pending->done.wait_for(lock, kScriptDeadline, [&] { return pending->finished; })) {
    return std::nullopt;
  }
  return pending->answer;
}

}  // namespace

SystemProxySettings read_system_proxy_settings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  const BOOL read = WinHttpGetIEProxyConfigForCurrentUser(&config);
  GlobalText script, proxy, bypass;
  script.text = config.lpszAutoConfigUrl;
  proxy.text = config.lpszProxy;
  bypass.text = config.lpszProxyBypass;
  if (!read) return {};
  const std::optional<std::string> script_text = script.utf8();
  const std::optional<std::string> proxy_text = proxy.utf8();
  const std::optional<std::string> bypass_text = bypass.utf8();
  if (!script_text || !proxy_text || !bypass_text) return {};
  return SystemProxySettings{config.fAutoDetect != FALSE, *script_text, *proxy_text, *bypass_text};
}

ProxyRoute system_proxy_route(const std::string& url, const SystemProxySettings& settings) {
  std::optional<ScriptAnswer> script;
  if (settings.auto_detect || !settings.auto_config_url.empty()) {
    if (const std::optional<std::wstring> wide_url = win::wide(url)) {
      script = resolve_within_deadline(*wide_url, settings);
    }
  }
  return system_route(settings, script, url_host(url));
}

ProxyRoute proxy_route(const std::string& url) {
  if (std::optional<ProxyRoute> route = environment_route(proxy_environment(), url_host(url))) {
    return *route;
  }
  return system_proxy_route(url, read_system_proxy_settings());
}

}  // namespace lumaret::platform
