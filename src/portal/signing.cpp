#include "portal/signing.h"

#include <algorithm>
#include <array>
#include <string_view>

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

// A "." or ".." segment, also with its dots percent-encoded ("%2e"): a server or a proxy that
// removes dot segments would answer another path than the one signed.
bool has_dot_segment(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    std::string segment = lower(std::string(path.substr(start, end - start)));
    for (std::size_t at = segment.find("%2e"); at != std::string::npos;
         at = segment.find("%2e", at)) {
      segment.replace(at, 3, ".");
    }
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

// Runs the checks in their order and returns the request target to sign.
std::string signable_target(const Session& session, const std::string& url) {
  const std::string& origin = build_settings().portal_origin;
  if (session.portal_url != origin && session.portal_url != origin + "/") {
    throw Error("Сохранённая сессия относится к другому порталу");
  }
  if (!starts_with(url, origin + "/")) throw Error("Сессия не может подписывать другой сайт");
  const std::string target = Http::uri(url);
  const std::string_view path = std::string_view(target).substr(0, target.find('?'));
  if (!signable_path(path) || has_dot_segment(path)) {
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
  const std::string target = signable_target(session, url);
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
