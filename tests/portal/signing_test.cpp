#include "portal/signing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "core/crypto.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/versions.h"
#include "support/expect_error.h"
#include "support/makers/session_maker.h"

namespace lumaret {
namespace {

using test::error_of;

// SHA-256 of zero bytes: the body digest of every GET.
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string origin() { return build_settings().portal_origin; }

class SigningTest : public testing::Test {
 protected:
  SigningTest() {
    session.portal_url = spec.portal_url;
    session.access_token = spec.access_token;
    session.device_id = spec.device_id;
    session.fingerprint = spec.fingerprint;
    session.device_seed = spec.device.seed;
    session.access_expires_at = spec.access_expires_at;
  }

  // Checks the headers as the portal would: the canonical string is rebuilt from the headers
  // and the target, and the signature must verify with the device's public key.
  void expect_verifies(const std::map<std::string, std::string>& headers,
                       const std::string& target) const {
    ASSERT_EQ(headers.size(), 6u);
    EXPECT_EQ(headers.at("Authorization"), "Bearer " + spec.access_token);
    EXPECT_EQ(headers.at("X-Halvarde-Device-ID"), spec.device_id);
    EXPECT_EQ(headers.at("X-Halvarde-Fingerprint"), spec.fingerprint);
    const std::string& nonce = headers.at("X-Halvarde-Nonce");
    EXPECT_EQ(nonce.size(), 24u);
    EXPECT_EQ(base64url_decode(nonce).size(), 18u);
    const std::string& signature = headers.at("X-Halvarde-Signature");
    EXPECT_EQ(signature.size(), 86u);
    const std::string canonical = "halvarde-request-v2\nGET\n" + target + "\n" +
                                  headers.at("X-Halvarde-Timestamp") + "\n" + nonce + "\n" +
                                  spec.fingerprint + "\n" + kEmptyDigest;
    EXPECT_TRUE(ed25519_verify(spec.device.public_key,
                               std::vector<unsigned char>(canonical.begin(), canonical.end()),
                               base64url_decode(signature)))
        << target;
  }

  std::string refusal(const std::string& url) const {
    try {
      sign_request(session, url);
    } catch (const Error& e) {
      return e.what();
    }
    return "signed";
  }

  test::SessionSpec spec;
  Session session;
};

TEST_F(SigningTest, SignatureVerifiesOverTheTargetWithItsQuery) {
  const std::string target = "/api/v1/setup/catalog?arch=amd64&channel=testing&component=shell";
  const std::int64_t before = now_epoch();
  const auto headers = sign_request(session, origin() + target);
  const std::int64_t after = now_epoch();

  expect_verifies(headers, target);
  const std::int64_t timestamp = std::stoll(headers.at("X-Halvarde-Timestamp"));
  EXPECT_GE(timestamp, before);
  EXPECT_LE(timestamp, after);
  EXPECT_EQ(headers.at("X-Halvarde-Timestamp"), std::to_string(timestamp));
}

TEST_F(SigningTest, EveryCallHasItsOwnNonceAndSignature) {
  const std::string target = "/api/v1/setup/account?channel=stable";
  const auto first = sign_request(session, origin() + target);
  const auto second = sign_request(session, origin() + target);
  expect_verifies(first, target);
  expect_verifies(second, target);
  EXPECT_NE(first.at("X-Halvarde-Nonce"), second.at("X-Halvarde-Nonce"));
  EXPECT_NE(first.at("X-Halvarde-Signature"), second.at("X-Halvarde-Signature"));
}

TEST_F(SigningTest, OnlyTheUpdateEndpointsOfThePortalAreSigned) {
  const std::string endpoint = "Подпись разрешена только для штатных запросов обновления";
  const std::string other_site = "Сессия не может подписывать другой сайт";
  struct Case {
    std::string url;
    std::string expected;  // "signed" or the refusal's message
  };
  const std::vector<Case> cases = {
      {origin() + "/api/v1/updates/check", "signed"},
      {origin() + "/api/v1/setup/catalog", "signed"},
      {origin() + "/api/v1/setup/catalog?channel=stable&kind=app", "signed"},
      {origin() + "/api/v1/setup/account?channel=te%20st", "signed"},
      {origin() + "/api/v1/updates/files/", "signed"},
      {origin() + "/api/v1/setup/files/", "signed"},
      {origin() + "/api/v1/setup/files/" + std::string(64, 'a') + ".zip", "signed"},
      {origin() + "/api/v1/setup/catalog/", endpoint},
      {origin() + "/API/v1/setup/catalog", endpoint},
      {origin() + "/api/v1/setup/Account", endpoint},
      {origin() + "/api/v1/setup/%63atalog", endpoint},
      {origin() + "/api/v1/setup/catalogs", endpoint},
      {origin() + "/api/v1/setup/files", endpoint},
      {origin() + "/api/v1/auth/refresh", endpoint},
      {origin() + "/", endpoint},
      {origin() + "/?/api/v1/setup/catalog", endpoint},
      // A server that removes dot segments would answer another path than the one signed.
      {origin() + "/api/v1/setup/files/../account", endpoint},
      {origin() + "/api/v1/setup/files/./x.zip", endpoint},
      {origin() + "/api/v1/updates/files/a/..", endpoint},
      {origin() + "/api/v1/setup/files/%2e%2E/account", endpoint},
      {origin() + "/api/v1/setup/files/.%2e", endpoint},
      {origin() + "/api/v1/setup/files/%2E", endpoint},
      {origin() + "/api/v1/setup/files/...zip", "signed"},
      {origin() + "/api/v1/setup/files/a..b?x=/../", "signed"},
      // A server that reads a backslash as a slash, or decodes before it normalises.
      {origin() + "/api/v1/setup/files/..\\..\\auth", endpoint},
      {origin() + "/api/v1/setup/files/a\\..", endpoint},
      {origin() + "/api/v1/setup/files/%5c..%5Cauth", endpoint},
      {origin() + "/api/v1/setup/files/..%2fauth", endpoint},
      {origin() + "/api/v1/setup/files/a\\b.zip", "signed"},
      {origin() + "/api/v1/setup/files/...\\x", "signed"},
      // The transport would send these otherwise than signed: percent-encoded, or not at all.
      {origin() + "/api/v1/setup/files/я.zip", endpoint},
      {origin() + "/api/v1/setup/account?channel=тест", endpoint},
      {origin() + "/api/v1/setup/files/a\tb.zip", endpoint},
      {origin() + "/api/v1/setup/files/a\x7F.zip", endpoint},
      {origin() + "/api/v1/setup/files/{a}|^`<b>\"%zz'", "signed"},
      {origin() + "/api/v1/setup/catalog#top", "Недопустимый URL с фрагментом"},
      {origin(), other_site},
      {origin() + "0/api/v1/setup/catalog", other_site},
      {origin() + "@evil.test/api/v1/setup/catalog", other_site},
      {"https://evil.test/api/v1/setup/catalog", other_site},
      {"http" + origin().substr(5) + "/api/v1/setup/catalog", other_site},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.url), c.expected) << c.url;
  }
}

// Only printable ASCII reaches the portal byte for byte, wherever it stands in the target.
TEST(SignableTarget, EveryByteOutsidePrintableAsciiIsRefused) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool printable = byte > 0x20 && byte < 0x7F && c != '#';
    for (const std::string& target : {"/api/v1/setup/files/a" + std::string(1, c) + "b.zip",
                                      "/api/v1/setup/catalog?x=" + std::string(1, c)}) {
      EXPECT_EQ(signable_target(target), printable) << "byte " << byte << " in " << target;
    }
  }
}

TEST_F(SigningTest, SessionOfAnotherPortalIsRefusedBeforeTheUrlIsLookedAt) {
  const std::string message = "Сохранённая сессия относится к другому порталу";
  const std::vector<std::string> foreign = {
      origin() + "//", "http" + origin().substr(5), "https://evil.test", origin() + "/api", "",
  };
  for (const auto& portal_url : foreign) {
    session.portal_url = portal_url;
    EXPECT_EQ(refusal("https://evil.test/elsewhere"), message) << portal_url;
  }
  for (const auto& portal_url : {origin(), origin() + "/"}) {
    session.portal_url = portal_url;
    EXPECT_EQ(refusal(origin() + "/api/v1/updates/check"), "signed") << portal_url;
  }
}

TEST_F(SigningTest, SessionWithoutIdentityIsRefused) {
  for (std::string Session::*member :
       {&Session::access_token, &Session::device_id, &Session::fingerprint}) {
    Session incomplete = session;
    incomplete.*member = "";
    EXPECT_EQ(error_of([&] { sign_request(incomplete, origin() + "/api/v1/updates/check"); }),
              "Нужен вход в Люмарет");
  }
}

TEST_F(SigningTest, TokenExpiringThisSecondIsRefusedAndOneSecondLaterIsAccepted) {
  const std::string url = origin() + "/api/v1/updates/check";
  session.access_expires_at = now_epoch();
  EXPECT_EQ(refusal(url), "Сохранённый токен сессии истёк");
  session.access_expires_at = 0;
  EXPECT_EQ(refusal(url), "Сохранённый токен сессии истёк");

  // "One second later" holds only while the clock stays in the second the expiry was set in;
  // an attempt that straddles a tick says nothing and is repeated.
  std::string outcome;
  std::int64_t start = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    start = now_epoch();
    session.access_expires_at = start + 1;
    outcome = refusal(url);
    if (now_epoch() == start) break;
  }
  EXPECT_EQ(outcome, "signed");
}

}  // namespace
}  // namespace lumaret
