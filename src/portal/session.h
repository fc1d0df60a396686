#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumaret {

// The largest session document file that is read.
inline constexpr std::uint64_t kSessionFileLimit = 16777216;

// The application's stored portal session, as loaded and checked by `read_session`. It holds
// secrets (tokens, the device seed, the file key): never write any member into a message,
// report or log.
struct Session {
  nlohmann::json document;         // the whole parsed session document
  std::filesystem::path path;      // "portal-state.json" or "portal-state.enc" it came from
  std::vector<unsigned char> raw;  // that file's bytes exactly as read
  std::vector<unsigned char> key;  // the 32-byte AES key of a sealed session, else empty
  std::string portal_url;
  std::string access_token;
  std::string device_id;
  std::string fingerprint;
  std::string email;                       // "user"."email"
  std::vector<unsigned char> device_seed;  // 32-byte Ed25519 seed of the device key
  std::int64_t access_expires_at = 0;      // Unix seconds; 0 when the document has no expiry
};

// Loads the session from the "account" directory `dir`: "portal-state.json" when it exists as
// a regular file, otherwise "portal-state.enc" opened with "portal-state.key". Checks that the
// document is a JSON object, that its expiry parses and that the device keys have their sizes
// and belong together. Writes nothing and takes no lock. Throws `Error` ("Нужен вход: сессия
// Люмарет не найдена", "Неверный файл ключа сессии", "Некорректное содержимое сессии",
// "Сессия содержит неверный ключ устройства", "Ключи устройства не совпадают", or the messages
// of the file, text, time and AES-GCM helpers) or the JSON library's parse error. Any thread.
Session read_session(const std::filesystem::path& dir);

// The bytes of a session file that holds `document` in the form `session` was read in: the
// compact JSON text (members in byte-wise key order), sealed with AES-256-GCM under the
// session's key with a fresh nonce when the session came sealed. Writes nothing. Throws the
// AES-GCM messages, or the JSON library's error for text that is not UTF-8. Any thread.
std::vector<unsigned char> session_file_bytes(const Session& session,
                                              const nlohmann::json& document);

// The string member `key` of `object`; empty text when `object` is not an object, lacks the
// key or holds another type there. Never throws.
std::string value(const nlohmann::json& object, const std::string& key);

}  // namespace lumaret
