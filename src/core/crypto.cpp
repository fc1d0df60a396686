#include "core/crypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "core/errors.h"
#include "core/text.h"

namespace lumaret {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kSeedSize = 32;
constexpr std::size_t kPublicSize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kAesKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdFree>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// The Ed25519 key of a 32-byte seed (the caller checked the length).
Key private_key(const Bytes& seed) {
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) throw Error("Не удалось открыть ключ Ed25519");
  return key;
}

CipherContext cipher_context() {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error("AES-GCM недоступен");
  return ctx;
}

// OpenSSL counts data lengths in int; a length it cannot take is a failed step.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

std::vector<unsigned char> ed25519_public(const std::vector<unsigned char>& seed) {
  if (seed.size() != kSeedSize) throw Error("Неверная длина seed Ed25519");
  const Key key = private_key(seed);
  Bytes out(kPublicSize);
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != kPublicSize) {
    throw Error("Ошибка ключа Ed25519");
  }
  return out;
}

std::vector<unsigned char> ed25519_sign(const std::vector<unsigned char>& seed,
                                        const std::vector<unsigned char>& message) {
  if (seed.size() != kSeedSize) throw Error("Неверный ключ Ed25519");
  const Key key = private_key(seed);
  const MdContext ctx(EVP_MD_CTX_new());
  if (!ctx) throw Error("Не удалось подписать запрос");
  Bytes signature(kSignatureSize);
  std::size_t length = signature.size();
  // Ed25519 signs in one shot only: no digest, then a single EVP_DigestSign.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != kSignatureSize) {
    throw Error("Ошибка подписи Ed25519");
  }
  return signature;
}

bool ed25519_verify(const std::vector<unsigned char>& public_key,
                    const std::vector<unsigned char>& message,
                    const std::vector<unsigned char>& signature) noexcept {
  if (public_key.size() != kPublicSize || signature.size() != kSignatureSize) return false;
  const Key key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key) return false;
  const MdContext ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  return EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

std::vector<unsigned char> aes_gcm_encrypt(const std::vector<unsigned char>& plaintext,
                                           const std::vector<unsigned char>& key,
                                           const std::vector<unsigned char>& aad) {
  if (key.size() != kAesKeySize) throw Error("Неверный ключ AES-GCM");
  const Bytes nonce = random_bytes(kNonceSize);
  Bytes sealed(kNonceSize + plaintext.size() + kTagSize);
  std::copy(nonce.begin(), nonce.end(), sealed.begin());
  const CipherContext ctx = cipher_context();
  const auto step = [](bool ok) {
    if (!ok) throw Error("Ошибка шифрования AES-GCM");
  };
  int length = 0;
  step(fits_int(plaintext.size()) && fits_int(aad.size()));
  step(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1);
  step(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1);
  step(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1);
  if (!aad.empty()) {
    step(EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) ==
         1);
  }
  unsigned char* const body = sealed.data() + kNonceSize;
  if (!plaintext.empty()) {
    step(EVP_EncryptUpdate(ctx.get(), body, &length, plaintext.data(),
                           static_cast<int>(plaintext.size())) == 1 &&
         static_cast<std::size_t>(length) == plaintext.size());
  }
  // GCM produces no bytes at the end; the buffer past the body is the tag's place anyway.
  step(EVP_EncryptFinal_ex(ctx.get(), body + plaintext.size(), &length) == 1 && length == 0);
  step(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plaintext.size()) ==
       1);
  return sealed;
}

std::vector<unsigned char> aes_gcm_decrypt(const std::vector<unsigned char>& sealed,
                                           const std::vector<unsigned char>& key,
                                           const std::vector<unsigned char>& aad) {
  if (key.size() != kAesKeySize || sealed.size() < kNonceSize + kTagSize) {
    throw Error("Неверный зашифрованный файл сессии");
  }
  const CipherContext ctx = cipher_context();
  const auto step = [](bool ok) {
    if (!ok) throw Error("Сессия не прошла проверку AES-GCM");
  };
  const std::size_t body_size = sealed.size() - kNonceSize - kTagSize;
  const unsigned char* const body = sealed.data() + kNonceSize;
  Bytes tag(body + body_size, body + body_size + kTagSize);
  Bytes plaintext(body_size);
  int length = 0;
  step(fits_int(body_size) && fits_int(aad.size()));
  step(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1);
  step(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1);
  step(EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), sealed.data()) == 1);
  if (!aad.empty()) {
    step(EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) ==
         1);
  }
  if (body_size > 0) {
    step(EVP_DecryptUpdate(ctx.get(), plaintext.data(), &length, body,
                           static_cast<int>(body_size)) == 1 &&
         static_cast<std::size_t>(length) == body_size);
  }
  step(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1);
  unsigned char tail[kTagSize];
  step(EVP_DecryptFinal_ex(ctx.get(), tail, &length) == 1 && length == 0);
  return plaintext;
}

}  // namespace lumaret
