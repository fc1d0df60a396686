/*
 * Turns the stored session file into a checked `Session`, and a session document back into file
 * bytes. `read_session` picks the plain or the sealed file, parses it, copies out the members that
 * callers use and checks the device keys last. The path, raw bytes and key it keeps let a refresh
 * notice that the file has changed and write it back in the same form.
 */
#include "portal/session.h"

#include <openssl/crypto.h>

#include "core/crypto.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "core/versions.h"

namespace lumaret {

namespace {

constexpr std::uint64_t kKeyFileLimit = 4096;

// What a sealed session document is bound to; authenticated, not stored.
std::vector<unsigned char> seal_aad() {
  // Sealing and opening must use the same bytes: after a change here, session files sealed earlier
  // no longer open.
  const std::string aad = "halvarde-portal-state-v1";
  return std::vector<unsigned char>(aad.begin(), aad.end());
}

std::string text_of(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Reads the sealed document and its key into the session and returns the opened text.
std::vector<unsigned char> open_sealed(const std::filesystem::path& dir, Session& session) {
  session.path = dir / "portal-state.enc";
  if (!exists_regular(session.path)) throw Error("Нужен вход: сессия Люмарет не найдена");
  session.raw = read_file(session.path, kSessionFileLimit);
  // A non-empty key is also the mark of a sealed session, by which `session_file_bytes` decides to
  // encrypt.
  session.key = base64url_decode(text_of(read_file(dir / "portal-state.key", kKeyFileLimit)));
  if (session.key.size() != 32) throw Error("Неверный файл ключа сессии");
  return aes_gcm_decrypt(session.raw, session.key, seal_aad());
}

// Compares in time that does not depend on where the bytes differ; both buffers must hold `size`
// bytes, so callers check lengths first.
bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t size) {
  return CRYPTO_memcmp(a, b, size) == 0;
}

// The device key pair must have its sizes, and the stored public key must be both the second
// half of the private key and the key the seed derives.
void load_device_key(Session& session) {
  const auto private_key = base64url_decode(value(session.document, "device_private_key"));
  const auto public_key = base64url_decode(value(session.document, "device_public_key"));
  if (private_key.size() != 64 || public_key.size() != 32) {
    throw Error("Сессия содержит неверный ключ устройства");
  }
  // Bytes 0 to 31 of the private key are the seed and bytes 32 to 63 the public key; the size
  // check above keeps both ranges in bounds.
  session.device_seed.assign(private_key.begin(), private_key.begin() + 32);
  const auto derived = ed25519_public(session.device_seed);
  const bool halves_match = same_bytes(public_key.data(), private_key.data() + 32, 32);
  const bool derived_matches =
      derived.size() == 32 && same_bytes(public_key.data(), derived.data(), 32);
  if (!halves_match || !derived_matches) throw Error("Ключи устройства не совпадают");
}

}  // namespace

std::string value(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

std::vector<unsigned char> session_file_bytes(const Session& session,
                                              const nlohmann::json& document) {
  const std::string text = document.dump();
  std::vector<unsigned char> bytes(text.begin(), text.end());
  if (session.key.empty()) return bytes;
  return aes_gcm_encrypt(bytes, session.key, seal_aad());
}

Session read_session(const std::filesystem::path& dir) {
  Session session;
  const auto plain = dir / "portal-state.json";
  if (exists_regular(plain)) {
    session.path = plain;
    session.raw = read_file(plain, kSessionFileLimit);
    session.document = read_json(session.raw);
  } else {
    session.document = read_json(open_sealed(dir, session));
  }
  if (!session.document.is_object()) throw Error("Некорректное содержимое сессии");
  session.portal_url = value(session.document, "portal_url");
  session.access_token = value(session.document, "access_token");
  session.device_id = value(session.document, "device_id");
  session.fingerprint = value(session.document, "fingerprint");
  const auto user = session.document.find("user");
  // A "user" that is not an object gives an empty email instead of an error.
  if (user != session.document.end()) session.email = value(*user, "email");
  const auto expires = value(session.document, "access_expires_at");
  // With no expiry the 0 counts as long past: `refresh_session` renews the token and
  // `sign_request` refuses to sign.
  session.access_expires_at = expires.empty() ? 0 : parse_rfc3339(expires);
  load_device_key(session);
  return session;
}

}  // namespace lumaret
