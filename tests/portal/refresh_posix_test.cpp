// The owner-only permission bits of the session files after a refresh: POSIX permission bits.

#include <filesystem>

#include <gtest/gtest.h>

#include "portal/refresh.h"
#include "refresh_fixture.h"
#include "support/makers/session_maker.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

TEST_F(RefreshTest, PlainAndSealedSessionFilesStayOwnerOnly) {
  const auto c = plain_case(-10);
  fs::permissions(c->file, fs::perms(0600));
  refresh_session(c->data.path(), http);
  EXPECT_EQ(fs::status(c->file).permissions(), fs::perms(0600)) << "tokens stay owner-only";

  const auto login = portal.add_account();
  test::SessionSpec spec = test::session_spec(login);
  spec.access_expires_at = now_epoch() - 1;
  test::TempDir data;
  test::write_sealed_session(data.path(), test::session_document(spec));
  const fs::path sealed = test::account_dir(data.path()) / "portal-state.enc";
  fs::permissions(sealed, fs::perms(0600));
  const std::string before = test::read_text(sealed);
  refresh_session(data.path(), http);
  EXPECT_NE(test::read_text(sealed), before) << "sealed again";
  EXPECT_EQ(fs::status(sealed).permissions(), fs::perms(0600));
}

}  // namespace
}  // namespace lumaret
