#pragma once

#include <map>
#include <string>
#include <string_view>

#include "portal/session.h"

namespace lumaret {

// The six headers that authenticate one GET of `url` with the stored session: "Authorization",
// "X-Halvarde-Device-ID", "X-Halvarde-Fingerprint", "X-Halvarde-Nonce", "X-Halvarde-Signature"
// and "X-Halvarde-Timestamp". Signs only for a session of the trusted portal, only URLs of that
// portal whose target passes `signable_target`, and only while the access token is valid;
// otherwise throws `Error` ("Сохранённая сессия относится к другому порталу", "Сессия не может
// подписывать другой сайт", "Подпись разрешена только для штатных запросов обновления", "Нужен
// вход в Люмарет", "Сохранённый токен сессии истёк", or the URL and Ed25519 messages) and signs
// nothing. Reads the clock and the random generator only; sends nothing. Any thread.
std::map<std::string, std::string> sign_request(const Session& session, const std::string& url);

// Whether a request target (path and query, as `Http::uri` gives it) may carry the device's
// signature: the path before any '?' is one of the update endpoints ("/api/v1/updates/check",
// "/api/v1/setup/catalog", "/api/v1/setup/account" exactly, or below "/api/v1/updates/files/"
// or "/api/v1/setup/files/"), compared byte for byte; every byte of the target is printable
// ASCII, so the transport sends exactly the text that is signed; and no segment of the path is
// "." or "..", with a backslash taken as a separator too and dots, slashes and backslashes also
// percent-encoded, so no server can read the path as another one. Pure; any thread.
bool signable_target(std::string_view target);

}  // namespace lumaret
