#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/versions.h"
#include "portal/http.h"
#include "support/makers/session_maker.h"
#include "support/platform/temp_dir.h"
#include "support/portal/portal_fixture.h"

namespace lumaret {

inline constexpr char kRefreshTarget[] = "/api/v1/auth/refresh";

// The development portal and sessions of logins it knows, for the tests of the refresh.
class RefreshTest : public testing::Test {
 protected:
  // A data directory of its own with a plain session of a login the portal knows; the access
  // token expires in `expires_in` seconds.
  struct Case {
    test::TempDir data;
    publish::Login login;
    test::SessionSpec spec;
    nlohmann::json document;
    std::filesystem::path file;
  };

  std::unique_ptr<Case> plain_case(std::int64_t expires_in,
                                   const std::function<void(nlohmann::json&)>& change = {}) {
    auto c = std::make_unique<Case>();
    c->login = portal.add_account();
    c->spec = test::session_spec(c->login);
    c->spec.access_expires_at = now_epoch() + expires_in;
    c->document = test::session_document(c->spec);
    c->document["app_settings"] = {{"theme", "dark"}, {"recent", {1, 2, 3}}};
    c->document["zz_unknown"] = "kept as it is";
    if (change) change(c->document);
    c->file = test::write_plain_session(c->data.path(), c->document);
    return c;
  }

  std::size_t refresh_requests() const {
    std::size_t count = 0;
    for (const auto& request : portal.requests()) count += request.target == kRefreshTarget;
    return count;
  }

  test::PortalFixture portal;
  Http http{portal.origin()};
};

}  // namespace lumaret
