#include "portal/account.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/versions.h"
#include "support/makers/json_edit.h"
#include "support/makers/session_maker.h"
#include "support/platform/temp_dir.h"
#include "support/portal/portal_fixture.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::SessionSpec;
using test::TempDir;

constexpr char kAccountPath[] = "/api/v1/setup/account";

class AccountTest : public testing::Test {
 protected:
  // Stores a session of a login the portal knows, allowed on `channels`, in `data`.
  SessionSpec store_session(std::vector<std::string> channels = {"stable"},
                            const std::function<void(SessionSpec&)>& change = {}) {
    SessionSpec spec = test::session_spec(portal.add_account("owner@example.test", channels));
    if (change) change(spec);
    test::write_plain_session(data.path(), test::session_document(spec));
    return spec;
  }

  devportal::Fault answer(int status, std::optional<nlohmann::json> body = {}) {
    devportal::Fault fault;
    fault.path = kAccountPath;
    fault.status = status;
    if (body) fault.body = body->dump();
    return fault;
  }

  test::PortalFixture portal;
  Http http{portal.origin()};
  TempDir data;
};

TEST_F(AccountTest, ConfirmedSessionReportsTheAccountAndItsChannel) {
  store_session({"stable", "testing"});
  const AccountSummary testing = check_account(data.path(), http, "testing");
  EXPECT_EQ(testing.verification, "server_verified");
  EXPECT_EQ(testing.email, "owner@example.test");
  EXPECT_EQ(testing.channel, "testing");
  EXPECT_TRUE(testing.channel_allowed);
  EXPECT_EQ(testing.testing_access, "unconfirmed");

  const auto requests = portal.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/setup/account?channel=testing");
  EXPECT_EQ(requests[0].status, 200) << "the portal accepted the signature";
}

TEST_F(AccountTest, ChannelTheAccountMayNotUseIsConfirmedButNotAllowed) {
  store_session({"stable"});
  const AccountSummary summary = check_account(data.path(), http, "testing");
  EXPECT_EQ(summary.verification, "server_verified");
  EXPECT_FALSE(summary.channel_allowed);
}

TEST_F(AccountTest, ChannelIsPercentEncodedAndSignedAsEncoded) {
  store_session({"stable"});
  const std::string channel = "bé ta/&x=1";
  const AccountSummary summary = check_account(data.path(), http, channel);
  const auto requests = portal.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/setup/account?channel=b%C3%A9%20ta%2F%26x%3D1");
  // The portal checked the signature over the encoded target and answered for that channel.
  EXPECT_EQ(requests[0].status, 200);
  EXPECT_EQ(summary.verification, "server_verified");
  EXPECT_EQ(summary.channel, channel);
  EXPECT_FALSE(summary.channel_allowed);
}

TEST_F(AccountTest, SessionsThatCannotAskSendNothing) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string verification;
    std::string email;
  };
  const std::vector<Case> cases = {
      {"no session files", [] {}, "unavailable", ""},
      {"undecryptable session",
       [this] {
         test::write_sealed_session(data.path(), test::session_document(SessionSpec()));
         data.write("account/portal-state.key", std::string(43, 'A'));
       },
       "unavailable", ""},
      {"malformed session", [this] { data.write("account/portal-state.json", "[]"); },
       "unavailable", ""},
      {"expired access token",
       [this] {
         store_session({"stable"}, [](auto& s) { s.access_expires_at = now_epoch() - 1; });
       },
       "session_expired", "owner@example.test"},
      {"not logged in", [this] { store_session({"stable"}, [](auto& s) { s.access_token = ""; }); },
       "session_expired", "owner@example.test"},
      {"session of another portal",
       [this] {
         store_session({"stable"}, [](auto& s) { s.portal_url = "https://elsewhere.test"; });
       },
       "session_expired", "owner@example.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(test::account_dir(data.path()));
    c.prepare();
    const std::size_t sent = portal.request_count();
    const AccountSummary summary = check_account(data.path(), http, "stable");
    EXPECT_EQ(summary.verification, c.verification);
    EXPECT_EQ(summary.email, c.email);
    EXPECT_EQ(summary.channel, "stable");
    EXPECT_FALSE(summary.channel_allowed);
    EXPECT_EQ(portal.request_count(), sent);
  }
}

TEST_F(AccountTest, AnswersOtherThanAConfirmationAreReported) {
  const nlohmann::json confirmed = {
      {"channel", "stable"}, {"email", "portal@example.test"}, {"channel_allowed", true}};
  auto confirmed_but = [&](const char* key, const nlohmann::json& replacement) {
    return test::with_member(confirmed, key, replacement);
  };
  struct Case {
    const char* name;
    std::optional<devportal::Fault> fault;  // none: the portal's true answer
    bool revoke;                            // the portal forgets the account first
    std::string verification;
    std::string email;
    bool allowed;
  };
  devportal::Fault not_json = answer(200);
  not_json.body = "{\"channel\":";
  devportal::Fault cut = answer(0);
  cut.body_fault = devportal::BodyFault::interrupted;
  devportal::Fault oversized = answer(0);
  oversized.body_fault = devportal::BodyFault::oversized;
  oversized.oversized_to = 16385;
  const std::vector<Case> cases = {
      {"true answer", {}, false, "server_verified", "owner@example.test", true},
      {"portal rejects the session",
       {},
       true,
       "server_rejected_session",
       "owner@example.test",
       false},
      {"401", answer(401), false, "server_rejected_session", "owner@example.test", false},
      {"500", answer(500), false, "not_verified", "owner@example.test", false},
      {"403", answer(403), false, "not_verified", "owner@example.test", false},
      {"redirect", answer(302), false, "not_verified", "owner@example.test", false},
      {"not JSON", not_json, false, "not_verified", "owner@example.test", false},
      {"interrupted", cut, false, "not_verified", "owner@example.test", false},
      {"over the limit", oversized, false, "not_verified", "owner@example.test", false},
      {"confirmed by another e-mail", answer(200, confirmed), false, "server_verified",
       "portal@example.test", true},
      {"another channel", answer(200, confirmed_but("channel", "testing")), false, "not_verified",
       "owner@example.test", false},
      {"no channel", answer(200, confirmed_but("channel", nullptr)), false, "not_verified",
       "owner@example.test", false},
      {"empty e-mail", answer(200, confirmed_but("email", "")), false, "not_verified",
       "owner@example.test", false},
      {"no channel_allowed", answer(200, confirmed_but("channel_allowed", nullptr)), false,
       "server_verified", "portal@example.test", false},
      {"channel_allowed not a bool", answer(200, confirmed_but("channel_allowed", "yes")), false,
       "not_verified", "owner@example.test", false},
      {"answer is an array", answer(200, nlohmann::json::array({confirmed})), false, "not_verified",
       "owner@example.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(test::account_dir(data.path()));
    const SessionSpec spec = store_session({"stable"});
    if (c.revoke) {
      portal.portal().store().update_account([&](publish::Account& a) {
        if (a.device_id != spec.device_id) return false;
        a.access_token_sha256 = "revoked";
        return true;
      });
    }
    portal.clear_faults();
    if (c.fault) portal.add_fault(*c.fault);
    const AccountSummary summary = check_account(data.path(), http, "stable");
    EXPECT_EQ(summary.verification, c.verification);
    EXPECT_EQ(summary.email, c.email);
    EXPECT_EQ(summary.channel_allowed, c.allowed);
    EXPECT_EQ(summary.testing_access, "unconfirmed");
  }
}

TEST_F(AccountTest, UnreachablePortalLeavesTheSessionsEmail) {
  store_session();
  portal.portal().stop();
  portal.portal().wait();
  const AccountSummary summary = check_account(data.path(), http, "stable");
  EXPECT_EQ(summary.verification, "not_verified");
  EXPECT_EQ(summary.email, "owner@example.test");
}

}  // namespace
}  // namespace lumaret
