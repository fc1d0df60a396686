/*
 * Converts Ed25519 release keys between their raw 32-byte seed and PEM text, and signs documents
 * with the seed. Loading reads a file, parses the PEM and extracts the seed; generating goes the
 * other way from random bytes. The seed is the form that passes between the functions, while
 * OpenSSL objects stay inside the two PEM conversions. Those conversions report an unusable key
 * with the same `Error`, whatever step failed.
 */
#include "publish/release_key.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "core/crypto.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"

namespace lumaret::publish {
namespace {

constexpr std::uint64_t kPemLimit = 65536;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

std::vector<unsigned char> release_seed_from_pem(const std::string& pem) {
  // The BIO reads straight from `pem` without copying it, so the text must outlive the BIO, as it
  // does within this call.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw Error("Неверный ключ выпуска");
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // The PEM reader accepts other key types too, so an RSA key, for example, gets past parsing and
  // is refused here.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    throw Error("Неверный ключ выпуска");
  }
  std::vector<unsigned char> seed(32);
  // `length` goes in as the room available and comes back as the bytes written, hence the check
  // after the call.
  std::size_t length = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &length) != 1 || length != 32) {
    throw Error("Неверный ключ выпуска");
  }
  return seed;
}

std::vector<unsigned char> load_release_seed(const std::filesystem::path& pem_file) {
  const std::vector<unsigned char> bytes = read_file(pem_file, kPemLimit);
  return release_seed_from_pem(std::string(bytes.begin(), bytes.end()));
}

std::string release_key_pem(const std::vector<unsigned char>& seed) {
  if (seed.size() != 32) throw Error("Неверный ключ выпуска");
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // The null cipher and passphrase arguments make this an unencrypted PEM.
  if (!key || !bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw Error("Неверный ключ выпуска");
  }
  char* data = nullptr;
  // `data` points into memory owned by the BIO, so the string must be copied before `bio` is
  // released on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

KeyPair generate_release_key() {
  const std::vector<unsigned char> seed = random_bytes(32);
  // 32 bytes are 256 bits, which at 6 bits a character give the 43 unpadded characters of the
  // public key.
  return KeyPair{release_key_pem(seed), base64url_encode(ed25519_public(seed))};
}

std::string sign_envelope(const std::string& document, const std::vector<unsigned char>& seed) {
  const std::vector<unsigned char> bytes(document.begin(), document.end());
  // The signature covers the raw document bytes, not their base64url text. A dot is not in that
  // alphabet, so it separates the two parts without ambiguity.
  return base64url_encode(bytes) + "." + base64url_encode(ed25519_sign(seed, bytes));
}

}  // namespace lumaret::publish
