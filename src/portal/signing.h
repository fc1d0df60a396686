#pragma once

#include <map>
#include <string>

#include "portal/session.h"

namespace lumaret {

// The six headers that authenticate one GET of `url` with the stored session: "Authorization",
// "X-Halvarde-Device-ID", "X-Halvarde-Fingerprint", "X-Halvarde-Nonce", "X-Halvarde-Signature"
// and "X-Halvarde-Timestamp". Signs only for a session of the trusted portal, only URLs of that
// portal whose path is one of the update endpoints and holds no "." or ".." segment (not even
// percent-encoded), and only while the access token is valid;
// otherwise throws `Error` ("Сохранённая сессия относится к другому порталу", "Сессия не может
// подписывать другой сайт", "Подпись разрешена только для штатных запросов обновления", "Нужен
// вход в Люмарет", "Сохранённый токен сессии истёк", or the URL and Ed25519 messages) and signs
// nothing. Reads the clock and the random generator only; sends nothing. Any thread.
std::map<std::string, std::string> sign_request(const Session& session, const std::string& url);

}  // namespace lumaret
