#include "core/settings_check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/settings_check_cases.h"
#include "core/text.h"

namespace lumaret {
namespace {

TEST(SettingsCheck, TrustKeyIsTheCanonicalTextOfAPointOfPrimeOrder) {
  for (const test::SettingCase& c : test::trust_key_cases()) {
    const std::string problem = trust_key_problem(c.text);
    EXPECT_EQ(problem.empty(), c.accepted) << c.text << " (" << c.why << "): " << problem;
  }
}

// Every public half that a key pair gives is a point of the prime-order group in its
// canonical encoding, whatever the seed: no real release key is refused.
TEST(SettingsCheck, ThePublicHalfOfEveryKeyPairIsAccepted) {
  for (int round = 0; round < 64; ++round) {
    const std::string text = base64url_encode(ed25519_public(random_bytes(32)));
    EXPECT_EQ(trust_key_problem(text), "") << text;
  }
}

TEST(SettingsCheck, PortalOriginIsHttpsWithAHostNameOrAnAddress) {
  for (const test::SettingCase& c : test::portal_origin_cases()) {
    const std::string problem = portal_origin_problem(c.text);
    EXPECT_EQ(problem.empty(), c.accepted) << c.text << " (" << c.why << "): " << problem;
  }
}

}  // namespace
}  // namespace lumaret
