#include "support/portal/dev_keys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "core/crypto.h"
#include "core/text.h"

namespace lumaret::test {
namespace {

// The raw seed of a PKCS#8 PEM Ed25519 private key file.
std::vector<unsigned char> seed_from_pem(const std::string& path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path);
  const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    throw std::runtime_error("not an Ed25519 private key: " + path);
  }
  std::vector<unsigned char> seed(32);
  std::size_t length = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &length) != 1 || length != 32) {
    throw std::runtime_error("cannot read the seed of " + path);
  }
  return seed;
}

}  // namespace

const std::vector<unsigned char>& dev_release_seed() {
  static const std::vector<unsigned char> seed =
      seed_from_pem(std::string(LUMARET_TEST_SOURCE_DIR) + "/tools/devkeys/release-dev.pem");
  return seed;
}

const std::vector<unsigned char>& dev_release_public() {
  static const std::vector<unsigned char> key = ed25519_public(dev_release_seed());
  return key;
}

std::string dev_release_public_text() { return base64url_encode(dev_release_public()); }

const std::vector<unsigned char>& unrelated_seed() {
  static const std::vector<unsigned char> seed = [] {
    std::vector<unsigned char> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(7 * i + 3);
    return bytes;
  }();
  return seed;
}

const std::vector<unsigned char>& unrelated_public() {
  static const std::vector<unsigned char> key = ed25519_public(unrelated_seed());
  return key;
}

}  // namespace lumaret::test
