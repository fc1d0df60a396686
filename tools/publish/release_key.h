#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumaret::publish {

// Release key pairs: the private half as a PKCS#8 PEM file, the public half as the 43
// base64url characters a build carries as its trust key. Any thread.

struct KeyPair {
  std::string private_pem;  // PKCS#8 PEM of the Ed25519 key
  std::string public_key;   // base64url of the 32-byte public key, 43 characters
};

// A fresh key pair from the cryptographic generator.
KeyPair generate_release_key();

// The 32-byte seed of a PKCS#8 PEM Ed25519 key. Throws `Error` "Неверный ключ выпуска" when
// the text is not such a key.
std::vector<unsigned char> release_seed_from_pem(const std::string& pem);

// `release_seed_from_pem` of a file of at most 64 KiB (read errors are those of read_file).
std::vector<unsigned char> load_release_seed(const std::filesystem::path& pem_file);

// PKCS#8 PEM text of a 32-byte seed ("Неверный ключ выпуска" for another length).
std::string release_key_pem(const std::vector<unsigned char>& seed);

// The signed envelope of a document: base64url(document) "." base64url(Ed25519 signature).
std::string sign_envelope(const std::string& document, const std::vector<unsigned char>& seed);

}  // namespace lumaret::publish
