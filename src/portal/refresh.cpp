#include "portal/refresh.h"

#include <string>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/files.h"
#include "portal/session.h"
#include "portal/signing.h"

namespace lumaret {

namespace {

constexpr std::size_t kResponseLimit = 65536;
constexpr long kTimeoutSeconds = 15;

// A token that expires within this many seconds is renewed.
constexpr std::int64_t kRenewMargin = 90;

bool fresh(const Session& session) {
  return !session.access_token.empty() && now_epoch() + kRenewMargin < session.access_expires_at;
}

// The refresh must be able to sign once it has new tokens: the same checks, with a stand-in
// token, before the portal is asked to rotate anything.
void validate_locally(Session session, const Http& http) {
  session.access_token = "local-validation-only";
  session.access_expires_at = now_epoch() + 60;
  sign_request(session, http.origin + "/api/v1/setup/account");
}

std::string usable_refresh_token(const Session& session) {
  std::string token = value(session.document, "refresh_token");
  if (token.empty()) throw Error("Нужен повторный вход: нет refresh token");
  const std::string expires = value(session.document, "refresh_expires_at");
  if (!expires.empty() && now_epoch() >= parse_rfc3339(expires)) {
    throw Error("Токен обновления сессии истёк");
  }
  return token;
}

// An empty file created beside the session proves the directory takes new files before the
// portal rotates the refresh token; it is removed on every exit.
class WriteProbe {
 public:
  explicit WriteProbe(const std::filesystem::path& dir)
      : path_(dir / (".portal-refresh-" + random_hex(12))) {
    ensure_dir(dir);
    if (!platform::create_new(path_)) throw Error("Нельзя сохранить новую сессию");
  }
  ~WriteProbe() { platform::remove_file(path_); }
  WriteProbe(const WriteProbe&) = delete;
  WriteProbe& operator=(const WriteProbe&) = delete;

 private:
  std::filesystem::path path_;
};

// The portal's new token pair; both tokens present and both times in the future.
struct Tokens {
  std::string access_token, refresh_token, access_expires_at, refresh_expires_at;
};

Tokens request_tokens(const Session& session, const std::string& refresh_token, const Http& http) {
  const nlohmann::json request = {{"device_id", session.device_id},
                                  {"refresh_token", refresh_token}};
  const Response response =
      http.request(http.origin + "/api/v1/auth/refresh", "POST", request.dump(),
                   {{"Content-Type", "application/json"}}, kResponseLimit, kTimeoutSeconds);
  if (response.status == 401 || response.status == 403) {
    throw Error("Сервер отклонил обновление сессии");
  }
  if (response.status != 200) throw Error("Не удалось обновить сессию");
  const nlohmann::json answer = read_json(response.body);
  Tokens tokens{value(answer, "access_token"), value(answer, "refresh_token"),
                value(answer, "access_expires_at"), value(answer, "refresh_expires_at")};
  if (tokens.access_token.empty() || tokens.refresh_token.empty() ||
      tokens.access_expires_at.empty() || tokens.refresh_expires_at.empty()) {
    throw Error("Неверный ответ обновления сессии");
  }
  const std::int64_t access_expires = parse_rfc3339(tokens.access_expires_at);
  const std::int64_t refresh_expires = parse_rfc3339(tokens.refresh_expires_at);
  const std::int64_t now = now_epoch();
  if (access_expires <= now || refresh_expires <= now) {
    throw Error("Неверный ответ обновления сессии");
  }
  return tokens;
}

// The session document with the new tokens and every other member as it was.
nlohmann::json renewed_document(const Session& session, const Tokens& tokens) {
  nlohmann::json document = session.document;
  document["access_token"] = tokens.access_token;
  document["refresh_token"] = tokens.refresh_token;
  document["access_expires_at"] = tokens.access_expires_at;
  document["refresh_expires_at"] = tokens.refresh_expires_at;
  return document;
}

}  // namespace

void refresh_session(const std::filesystem::path& data_dir, const Http& http) {
  const auto dir = data_dir / "account";
  if (!exists_regular(dir / "portal-state.json") && !exists_regular(dir / "portal-state.enc")) {
    return;
  }
  if (fresh(read_session(dir))) return;

  const Lock application(data_dir / "app.lock", true);
  const Session session = read_session(dir);
  if (fresh(session)) return;
  validate_locally(session, http);
  const std::string refresh_token = usable_refresh_token(session);

  const WriteProbe probe(dir);
  const Tokens tokens = request_tokens(session, refresh_token, http);
  const std::vector<unsigned char> bytes =
      session_file_bytes(session, renewed_document(session, tokens));
  if (read_file(session.path, kSessionFileLimit) != session.raw) {
    throw Error("Сессия изменена другим процессом");
  }
  write_atomic(session.path, bytes);
}

}  // namespace lumaret
