#include "portal/signing.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/build_settings.h"
#include "core/crypto.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/versions.h"
#include "portal/http.h"

namespace lumaret {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Only the update endpoints may carry the device's signature; compared byte for byte.
bool signable_path(std::string_view path) {
  constexpr std::array<std::string_view, 3> exact = {
      "/api/v1/updates/check", "/api/v1/setup/catalog", "/api/v1/setup/account"};
  constexpr std::array<std::string_view, 2> prefixes = {"/api/v1/updates/files/",
                                                        "/api/v1/setup/files/"};
  for (auto endpoint : exact) {
    if (path == endpoint) return true;
  }
  for (auto prefix : prefixes) {
    if (starts_with(path, prefix)) return true;
  }
  return false;
}

// The transport sends a target byte for byte only when each byte is printable ASCII: libcurl
// percent-encodes the bytes of a non-ASCII path (so the portal would see another text than the
// one signed), passes those of a query raw, and refuses spaces and control characters.
bool sent_as_it_stands(std::string_view target) {
  return std::all_of(target.begin(), target.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && c != '#';
  });
}

// A "." or ".." segment: servers and proxies that remove dot segments would answer another path
// than the one signed. Segments end at '/' and also at a backslash, which servers that follow
// the URL standard read as '/' in an https path; dots, slashes and backslashes count also when
// percent-encoded ("%2e", "%2f", "%5c"), since some servers decode before they normalise.
bool has_dot_segment(std::string_view path) {
  std::string plain = lower(std::string(path));
  for (const auto& [encoded, character] : {std::pair{"%2e", "."}, {"%2f", "/"}, {"%5c", "/"}}) {
    for (std::size_t at = plain.find(encoded); at != std::string::npos;
         at = plain.find(encoded, at)) {
      plain.replace(at, 3, character);
    }
  }
  std::replace(plain.begin(), plain.end(), '\\', '/');
  for (std::size_t start = 0; start <= plain.size();) {
    const std::size_t end = std::min(plain.find('/', start), plain.size());
    const std::string_view segment = std::string_view(plain).substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool signable_target(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  return sent_as_it_stands(target) && signable_path(path) && !has_dot_segment(path);
}

namespace {

// Runs the checks in their order and returns the request target to sign.
std::string target_to_sign(const Session& session, const std::string& url) {
  const std::string& origin = build_settings().portal_origin;
  if (session.portal_url != origin && session.portal_url != origin + "/") {
    throw Error("Сохранённая сессия относится к другому порталу");
  }
  if (!starts_with(url, origin + "/")) throw Error("Сессия не может подписывать другой сайт");
  const std::string target = Http::uri(url);
  if (!signable_target(target)) {
    throw Error("Подпись разрешена только для штатных запросов обновления");
  }
  if (session.access_token.empty() || session.device_id.empty() || session.fingerprint.empty()) {
    throw Error("Нужен вход в Люмарет");
  }
  return target;
}

// The signed text: seven parts joined by line feeds, none at the end. The body of a GET is
// empty, so its digest is that of zero bytes.
std::string canonical_request(const std::string& target, const std::string& timestamp,
                              const std::string& nonce, const std::string& fingerprint) {
  return "halvarde-request-v2\nGET\n" + target + "\n" + timestamp + "\n" + nonce + "\n" +
         fingerprint + "\n" + sha256(std::string());
}

}  // namespace

std::map<std::string, std::string> sign_request(const Session& session, const std::string& url) {
  const std::string target = target_to_sign(session, url);
  const std::int64_t now = now_epoch();
  if (now >= session.access_expires_at) throw Error("Сохранённый токен сессии истёк");
  const std::string timestamp = std::to_string(now);
  const std::string nonce = base64url_encode(random_bytes(18));
  const std::string canonical = canonical_request(target, timestamp, nonce, session.fingerprint);
  const auto signature = ed25519_sign(
      session.device_seed, std::vector<unsigned char>(canonical.begin(), canonical.end()));
  return {
      {"Authorization", "Bearer " + session.access_token},
      {"X-Halvarde-Device-ID", session.device_id},
      {"X-Halvarde-Fingerprint", session.fingerprint},
      {"X-Halvarde-Nonce", nonce},
      {"X-Halvarde-Signature", base64url_encode(signature)},
      {"X-Halvarde-Timestamp", timestamp},
  };
}

}  // namespace lumaret
