#include "core/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "support/expect_error.h"

namespace lumaret {
namespace {

using Bytes = std::vector<unsigned char>;
using test::error_of;

Bytes unhex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string hex_of(const Bytes& bytes) { return hex(bytes.data(), bytes.size()); }

Bytes flipped(Bytes bytes, std::size_t bit) {
  bytes[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
  return bytes;
}

struct Vector {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, PublishedVectorsGiveTheirKeysAndSignaturesAndVerify) {
  for (const Vector& v : kRfc8032) {
    SCOPED_TRACE(v.seed);
    const Bytes seed = unhex(v.seed);
    const Bytes message = unhex(v.message);
    EXPECT_EQ(hex_of(ed25519_public(seed)), v.public_key);
    EXPECT_EQ(hex_of(ed25519_sign(seed, message)), v.signature);
    EXPECT_TRUE(ed25519_verify(unhex(v.public_key), message, unhex(v.signature)));
  }
}

TEST(Ed25519, AnySingleFlippedBitOfKeyMessageOrSignatureFailsVerification) {
  const Vector& v = kRfc8032[2];
  const Bytes key = unhex(v.public_key);
  const Bytes message = unhex(v.message);
  const Bytes signature = unhex(v.signature);
  for (std::size_t bit = 0; bit < key.size() * 8; ++bit) {
    EXPECT_FALSE(ed25519_verify(flipped(key, bit), message, signature)) << "key bit " << bit;
  }
  for (std::size_t bit = 0; bit < message.size() * 8; ++bit) {
    EXPECT_FALSE(ed25519_verify(key, flipped(message, bit), signature)) << "message bit " << bit;
  }
  for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
    EXPECT_FALSE(ed25519_verify(key, message, flipped(signature, bit))) << "signature bit " << bit;
  }
}

TEST(Ed25519, VerifyAnswersFalseForWrongLengthsAndForeignKeys) {
  const Vector& v = kRfc8032[1];
  const Bytes key = unhex(v.public_key);
  const Bytes message = unhex(v.message);
  Bytes signature = unhex(v.signature);
  EXPECT_FALSE(ed25519_verify(key, message, Bytes(signature.begin(), signature.end() - 1)));
  EXPECT_FALSE(ed25519_verify(Bytes(key.begin(), key.end() - 1), message, signature));
  EXPECT_FALSE(ed25519_verify({}, message, signature));
  EXPECT_FALSE(ed25519_verify(unhex(kRfc8032[0].public_key), message, signature));
  signature.push_back(0);
  EXPECT_FALSE(ed25519_verify(key, message, signature));
}

TEST(Ed25519, SeedsOfTheWrongLengthAreRefused) {
  for (std::size_t size : {0, 31, 33}) {
    SCOPED_TRACE(size);
    const Bytes seed(size, 7);
    EXPECT_EQ(error_of([&] { ed25519_public(seed); }), "Неверная длина seed Ed25519");
    EXPECT_EQ(error_of([&] { ed25519_sign(seed, {1, 2, 3}); }), "Неверный ключ Ed25519");
  }
}

TEST(Ed25519, SignaturesOfLongMessagesVerifyWithTheDerivedKey) {
  const Bytes seed = random_bytes(32);
  const Bytes message = random_bytes(100000);
  EXPECT_TRUE(ed25519_verify(ed25519_public(seed), message, ed25519_sign(seed, message)));
}

TEST(AesGcm, RoundTripsKeepTheLayoutAndNeedTheSameKeyAndAad) {
  const Bytes key = random_bytes(32);
  const Bytes aad = {'s', 'e', 's', 's'};
  for (std::size_t size : {0, 1, 16, 1000}) {
    SCOPED_TRACE(size);
    const Bytes plaintext = random_bytes(size);
    const Bytes sealed = aes_gcm_encrypt(plaintext, key, aad);
    EXPECT_EQ(sealed.size(), 12 + size + 16);
    EXPECT_EQ(aes_gcm_decrypt(sealed, key, aad), plaintext);
    EXPECT_EQ(aes_gcm_decrypt(aes_gcm_encrypt(plaintext, key, {}), key, {}), plaintext);
  }
}

TEST(AesGcm, EveryEncryptionDrawsAFreshNonce) {
  const Bytes key = random_bytes(32);
  const Bytes plaintext = {'s', 'a', 'm', 'e'};
  const Bytes a = aes_gcm_encrypt(plaintext, key, {});
  const Bytes b = aes_gcm_encrypt(plaintext, key, {});
  EXPECT_NE(Bytes(a.begin(), a.begin() + 12), Bytes(b.begin(), b.begin() + 12));
  EXPECT_NE(a, b);
  EXPECT_EQ(aes_gcm_decrypt(a, key, {}), plaintext);
  EXPECT_EQ(aes_gcm_decrypt(b, key, {}), plaintext);
}

// Published AES-256-GCM vectors (zero key, zero 96-bit IV) laid out as nonce, ciphertext, tag:
// they pin the layout and the algorithm, which a round trip alone cannot.
TEST(AesGcm, DecryptsPublishedVectorsInTheNonceCiphertextTagLayout) {
  const Bytes key(32, 0);
  const std::string nonce(24, '0');
  EXPECT_EQ(aes_gcm_decrypt(unhex(nonce + "530f8afbc74536b9a963b4f1c4cb738b"), key, {}), Bytes{});
  EXPECT_EQ(aes_gcm_decrypt(unhex(nonce + "cea7403d4d606b6e074ec5d3baf39d18" +
                                  "d0d1c8a799996bf0265b98b5d48ab919"),
                            key, {}),
            Bytes(16, 0));
}

TEST(AesGcm, WrongKeyWrongAadOrAnyFlippedBitFailsAuthentication) {
  const Bytes key = random_bytes(32);
  const Bytes aad = {'a', 'a', 'd'};
  const Bytes sealed = aes_gcm_encrypt({'h', 'e', 'l', 'l', 'o'}, key, aad);
  const std::string failed = "Сессия не прошла проверку AES-GCM";
  EXPECT_EQ(error_of([&] { aes_gcm_decrypt(sealed, random_bytes(32), aad); }), failed);
  EXPECT_EQ(error_of([&] { aes_gcm_decrypt(sealed, key, {}); }), failed);
  EXPECT_EQ(error_of([&] { aes_gcm_decrypt(sealed, key, {'a', 'a', 'e'}); }), failed);
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    EXPECT_EQ(error_of([&] { aes_gcm_decrypt(flipped(sealed, bit), key, aad); }), failed)
        << "bit " << bit;
  }
}

TEST(AesGcm, ShortDataAndWrongKeyLengthsAreRefused) {
  const Bytes key = random_bytes(32);
  const Bytes sealed = aes_gcm_encrypt({}, key, {});
  EXPECT_EQ(aes_gcm_decrypt(sealed, key, {}), Bytes{});
  const std::string bad_file = "Неверный зашифрованный файл сессии";
  EXPECT_EQ(error_of([&] { aes_gcm_decrypt(Bytes(sealed.begin(), sealed.end() - 1), key, {}); }),
            bad_file);
  EXPECT_EQ(error_of([&] { aes_gcm_decrypt(sealed, Bytes(31, 1), {}); }), bad_file);
  EXPECT_EQ(error_of([&] { aes_gcm_encrypt({1}, Bytes(33, 1), {}); }), "Неверный ключ AES-GCM");
}

}  // namespace
}  // namespace lumaret
