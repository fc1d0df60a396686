#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "core/progress.h"
#include "platform/proxy.h"

namespace lumaret {

// The only way the system talks to the network: HTTPS to the trusted portal origin of the
// build, certificates and host names verified, TLS 1.2 or newer, no redirects followed, no
// content encoding. Failures throw `Error` with the messages noted; no call retries.
//
// Revocation: on Windows the TLS library (Schannel) checks whether the portal's certificate is
// revoked, and by default fails when it cannot find out: behind a firewall, a captive portal or
// a proxy-only network the certificate's CRL or OCSP server is often out of reach, and a
// certificate without a distribution point (a company's own CA, our development CA) cannot be
// checked at all; every call would fail. The client therefore asks for best-effort revocation
// checks: a certificate known to be revoked is still refused, an unreachable or missing
// revocation service is not a failure. Other TLS libraries ignore the setting.
//
// Proxies: the way to the portal (direct or through a proxy, platform/proxy.h) is decided once
// per client, at its first transfer, and kept. A proxy reaches the portal through a tunnel, so
// the portal's certificate is checked end to end; a proxy that asks for authentication gets
// Negotiate or NTLM only (on Windows with the signed-in user's credentials, none stored here),
// never Basic. A proxy that cannot be reached, refuses the tunnel or wants other credentials
// fails the transfer like any other transport failure.

// The answer to `request`: the status libcurl reports (0 without a response line) and the
// body bytes exactly as received.
struct Response {
  int status = 0;
  std::string body;
};

// Request headers, sent in the map's (byte-wise) order.
using Headers = std::map<std::string, std::string>;

class Http {
 public:
  // Throws "Недоверенный адрес портала" unless `origin` is exactly the trusted https origin of
  // the build settings and that origin passes `portal_origin_problem` (core/settings_check.h).
  explicit Http(std::string origin);

  // GET or POST of `url` into memory. Throws "Адрес запроса вне доверенного HTTPS-портала" for
  // a URL outside the origin (see `inside_portal`) or another method; "Неверное ограничение
  // HTTP" for a limit above 1 GiB; "Неверный HTTP-заголовок" before anything is sent;
  // "HTTP-ответ больше допустимого" when the body would exceed `limit` bytes (the transfer is
  // aborted); "Не удалось соединиться с порталом" for any other transport failure. The status
  // is returned unjudged, redirects included. For GET the body is ignored.
  Response request(const std::string& url, const std::string& method, const std::string& body,
                   const Headers& headers, std::uint64_t limit, long timeout_seconds) const;

  // Downloads `url` into `target`, whose body must be exactly `expected_size` bytes (1 to
  // 1 GiB) and whose status must be 200. The body streams into a ".lumaret-download-<32 hex>"
  // file beside the target, is flushed and then moved over the target. After a failure the
  // target is as it was and the temporary file is gone. Messages: "Неверный адрес или размер
  // скачивания", "Не удалось подготовить файл загрузки", "Загрузка пакета не завершена" (also
  // for a body longer than expected), "Портал вернул HTTP <status>", "Размер загрузки не
  // совпадает с подписанным пакетом", "Не удалось синхронизировать ZIP", and those of
  // ensure_dir, no_links and replace_file. `bytes` is told the body's bytes written so far
  // against `expected_size` after each piece of the body.
  void download(const std::string& url, const std::filesystem::path& target,
                std::uint64_t expected_size, const Headers& headers, long timeout_seconds,
                const ByteProgressFn& bytes = {}) const;

  // The request target of an absolute URL: path and query unchanged, "/" when there is no
  // path. Throws "Недопустимый URL с фрагментом" for a '#' in it.
  static std::string uri(const std::string& url);

  // Percent-encoding for query values: ASCII letters, digits and "-._~" stay, every other byte
  // becomes '%' and two upper-case hex digits.
  static std::string escape(const std::string& text);

  // The portal test: the URL begins with `origin` and '/', contains no '#', and no control
  // character or space.
  bool inside_portal(const std::string& url) const;

  // The way to the portal of this client and of its copies: decided with
  // `platform::proxy_route` for the origin at the first call (or transfer), then kept, so a
  // check or a job that uses one client decides once. Any thread; blocks while it is decided.
  const platform::ProxyRoute& route() const;

  const std::string origin;

 private:
  struct RouteChoice {
    std::once_flag once;
    platform::ProxyRoute route;
  };
  std::shared_ptr<RouteChoice> route_ = std::make_shared<RouteChoice>();
};

// libcurl's process-wide initialisation, once; a failure throws "Не удалось включить TLS" and
// leaves the next call to try again. Any thread.
void ensure_curl();

// Frees a libcurl header list.
struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// The header lines "name: value" in map order; empty when there are no headers. A name with
// CR, LF or ':' or a value with CR or LF throws "Неверный HTTP-заголовок"; a failed append
// "Не удалось добавить HTTP-заголовок".
HeaderList make_headers(const Headers& headers);

// The fixed transport settings on a fresh easy handle: the URL, whose path is sent exactly as
// given (no removal of dot segments, so the target sent is the one `uri` gives and a signature
// covers), no redirects, HTTPS only, peer
// and host verification, TLS 1.2 or newer with best-effort revocation checks (see above), the
// whole-transfer time-out, a 15 s connect time-out, the user agent, no content encoding (asked
// for or decoded), no signals; the build's CA bundle as the only trust when it is set, else the
// system trust store; and `route`: no proxy at all for a direct one (the environment's
// variables included), else its proxy, with no exceptions of curl's own and Negotiate or NTLM
// as the only proxy authentication (the signed-in user's credentials unless the proxy text
// carries a user). A setting libcurl refuses throws "Не удалось соединиться с порталом".
void configure_secure(CURL* curl, const std::string& url, long timeout_seconds,
                      const platform::ProxyRoute& route);

}  // namespace lumaret
