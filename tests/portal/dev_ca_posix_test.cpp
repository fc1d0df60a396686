// The development CA that the test build and the demo trust is made by scripts/make-dev-ca on
// the build machine, so only the build that runs there runs this test.

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "support/platform/temp_dir.h"
#include "support/processes/child_process.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

Certificate read_certificate(const fs::path& pem) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem.c_str(), "r"), &std::fclose);
  if (!file) return nullptr;
  return Certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

// The lengths in bytes of r and s of the certificate's ECDSA signature; {0, 0} when the
// signature is no ECDSA signature.
std::pair<int, int> signature_halves(const X509* certificate) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  std::unique_ptr<ECDSA_SIG, void (*)(ECDSA_SIG*)> parsed(
      d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature)), &ECDSA_SIG_free);
  if (!parsed) return {0, 0};
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(parsed.get(), &r, &s);
  return {BN_num_bytes(r), BN_num_bytes(s)};
}

int make_dev_ca(const fs::path& dir) {
  test::ChildRun run;
  run.program = "/bin/bash";
  run.arguments = {std::string(LUMARET_TEST_SOURCE_DIR) + "/scripts/make-dev-ca", dir.string()};
  return test::run_child(run);
}

// Signed only once, about one CA in 64 (two signatures, four halves) would carry a half of 31
// bytes or fewer, so a batch of 128 fresh CAs shows whether the script signs again.
TEST(DevCa, EverySignatureHasA32ByteRAndS) {
  const test::TempDir root;
  constexpr int kCas = 128;
  constexpr int kWorkers = 4;
  std::vector<std::future<std::vector<int>>> workers;
  for (int worker = 0; worker < kWorkers; ++worker) {
    workers.push_back(std::async(std::launch::async, [&root, worker] {
      std::vector<int> codes;
      for (int n = worker; n < kCas; n += kWorkers) {
        codes.push_back(make_dev_ca(root / std::to_string(n)));
      }
      return codes;
    }));
  }
  for (auto& worker : workers) {
    for (const int code : worker.get()) ASSERT_EQ(code, 0);
  }
  for (int n = 0; n < kCas; ++n) {
    const fs::path dir = root / std::to_string(n);
    SCOPED_TRACE(dir.string());
    const Certificate ca = read_certificate(dir / "ca.pem");
    const Certificate portal = read_certificate(dir / "portal.pem");
    ASSERT_TRUE(ca && portal);
    EXPECT_EQ(signature_halves(ca.get()), std::make_pair(32, 32));
    EXPECT_EQ(signature_halves(portal.get()), std::make_pair(32, 32));
    EXPECT_EQ(X509_verify(portal.get(), X509_get0_pubkey(ca.get())), 1);
  }
}

// A second run keeps a CA whose signatures every verifier takes: the build's trust stays.
TEST(DevCa, KeepsAGoodCa) {
  const test::TempDir dir;
  ASSERT_EQ(make_dev_ca(dir.path()), 0);
  const std::string ca = test::read_text(dir / "ca.pem");
  const std::string portal = test::read_text(dir / "portal.pem");
  ASSERT_EQ(make_dev_ca(dir.path()), 0);
  EXPECT_EQ(test::read_text(dir / "ca.pem"), ca);
  EXPECT_EQ(test::read_text(dir / "portal.pem"), portal);
}

}  // namespace
}  // namespace lumaret
