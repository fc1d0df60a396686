#pragma once

#include <vector>

namespace lumaret {

// Ed25519 with raw keys and AES-256-GCM with a fixed layout, on OpenSSL's EVP interface.
// Every call creates and frees its own OpenSSL objects, so any thread may call any function at
// any time. Failures throw `Error` with the messages noted and never return partial output.

// The 32-byte public key of a 32-byte private seed. Another seed length throws
// "Неверная длина seed Ed25519"; a seed OpenSSL refuses "Не удалось открыть ключ Ed25519"; a
// public key that cannot be read back as 32 bytes "Ошибка ключа Ed25519".
std::vector<unsigned char> ed25519_public(const std::vector<unsigned char>& seed);

// The 64-byte pure Ed25519 signature of the message. A seed that is not 32 bytes throws
// "Неверный ключ Ed25519"; a seed OpenSSL refuses "Не удалось открыть ключ Ed25519"; no
// signing context "Не удалось подписать запрос"; a failed signing "Ошибка подписи Ed25519".
std::vector<unsigned char> ed25519_sign(const std::vector<unsigned char>& seed,
                                        const std::vector<unsigned char>& message);

// True only for a 32-byte key, a 64-byte signature and a signature OpenSSL accepts for the
// message. Every other outcome, a key OpenSSL refuses included, is false. Never throws.
bool ed25519_verify(const std::vector<unsigned char>& public_key,
                    const std::vector<unsigned char>& message,
                    const std::vector<unsigned char>& signature) noexcept;

// Seals the plaintext under a 32-byte key: a fresh 12-byte nonce, the ciphertext (as long as
// the plaintext) and the 16-byte tag; the AAD (may be empty) is authenticated, not stored.
// Throws "Неверный ключ AES-GCM" for another key length, "AES-GCM недоступен" without a cipher
// context and "Ошибка шифрования AES-GCM" when a cipher step fails.
std::vector<unsigned char> aes_gcm_encrypt(const std::vector<unsigned char>& plaintext,
                                           const std::vector<unsigned char>& key,
                                           const std::vector<unsigned char>& aad);

// Opens what `aes_gcm_encrypt` sealed and returns exactly sealed.size() - 28 bytes. A key that
// is not 32 bytes or fewer than 28 sealed bytes throw "Неверный зашифрованный файл сессии";
// "AES-GCM недоступен" without a cipher context; any failed step, an authentication failure
// (wrong key, wrong AAD, altered bytes) above all, "Сессия не прошла проверку AES-GCM". No
// unauthenticated plaintext is ever returned.
std::vector<unsigned char> aes_gcm_decrypt(const std::vector<unsigned char>& sealed,
                                           const std::vector<unsigned char>& key,
                                           const std::vector<unsigned char>& aad);

}  // namespace lumaret
