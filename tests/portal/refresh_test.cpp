#include "portal/refresh.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/fault_injection.h"
#include "portal/session.h"
#include "refresh_fixture.h"
#include "support/expect_error.h"
#include "support/makers/json_edit.h"
#include "support/makers/session_maker.h"
#include "support/platform/temp_dir.h"
#include "support/portal/portal_fixture.h"
#include "support/processes/holding_child.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::SessionSpec;
using test::TempDir;

// The four members a refresh replaces.
const std::vector<std::string> kRenewed = {"access_token", "refresh_token", "access_expires_at",
                                           "refresh_expires_at"};

nlohmann::json without_renewed(nlohmann::json document) {
  for (const auto& key : kRenewed) document.erase(key);
  return document;
}

std::vector<std::string> probe_files(const fs::path& dir) {
  std::vector<std::string> found;
  if (!fs::exists(dir)) return found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".portal-refresh-", 0) == 0) found.push_back(name);
  }
  return found;
}

TEST_F(RefreshTest, TokenValidFor91SecondsIsKeptAnd89SecondsIsRenewed) {
  // 91 seconds is "fresh" only while the clock stays in the second the expiry was set in; an
  // attempt across a tick proves nothing and is repeated.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::int64_t start = now_epoch();
    const auto kept = plain_case(91);
    const std::string before = test::read_text(kept->file);
    const std::size_t sent = refresh_requests();
    refresh_session(kept->data.path(), http);
    if (now_epoch() != start) continue;
    EXPECT_EQ(refresh_requests(), sent);
    EXPECT_EQ(test::read_text(kept->file), before);
    EXPECT_FALSE(fs::exists(kept->data / "app.lock")) << "the lock is taken only to refresh";
    break;
  }

  const auto renewed = plain_case(89);
  const std::size_t sent = refresh_requests();
  refresh_session(renewed->data.path(), http);
  EXPECT_EQ(refresh_requests(), sent + 1);
  const Session session = read_session(test::account_dir(renewed->data.path()));
  EXPECT_NE(session.access_token, renewed->spec.access_token);
  EXPECT_GT(session.access_expires_at, now_epoch() + 90);
}

TEST_F(RefreshTest, RefreshSendsTheRefreshTokenAndWritesTheNewPairBackPlain) {
  const auto c = plain_case(-10);
  refresh_session(c->data.path(), http);

  const auto requests = portal.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kRefreshTarget);
  EXPECT_EQ(requests[0].headers.count("Authorization"), 0u) << "the refresh is not signed";
  EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, nlohmann::json({{"device_id", c->login.device_id},
                                              {"refresh_token", c->login.refresh_token}})
                                  .dump());
  EXPECT_EQ(requests[0].status, 200);

  // The file is compact JSON again; unknown members are untouched; the new tokens are those
  // the portal now has on record.
  const std::string text = test::read_text(c->file);
  const nlohmann::json written = nlohmann::json::parse(text);
  EXPECT_EQ(text, written.dump());
  EXPECT_EQ(without_renewed(written), without_renewed(c->document));
  EXPECT_FALSE(fs::exists(test::account_dir(c->data.path()) / "portal-state.enc"));
  const auto accounts = portal.accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(sha256(written["access_token"].get<std::string>()), accounts[0].access_token_sha256);
  EXPECT_EQ(sha256(written["refresh_token"].get<std::string>()), accounts[0].refresh_token_sha256);
  EXPECT_EQ(parse_rfc3339(written["refresh_expires_at"]), accounts[0].refresh_expires_at);
  EXPECT_TRUE(probe_files(test::account_dir(c->data.path())).empty());
}

TEST_F(RefreshTest, SealedSessionIsSealedAgainUnderTheSameKeyWithANewNonce) {
  const auto login = portal.add_account();
  SessionSpec spec = test::session_spec(login);
  spec.access_expires_at = now_epoch() - 1;
  TempDir data;
  auto document = test::session_document(spec);
  document["zz_unknown"] = {{"nested", true}};
  const auto key = test::write_sealed_session(data.path(), document);
  const fs::path account = test::account_dir(data.path());
  const std::string sealed_before = test::read_text(account / "portal-state.enc");
  const std::string key_before = test::read_text(account / "portal-state.key");

  refresh_session(data.path(), http);

  const std::string sealed_after = test::read_text(account / "portal-state.enc");
  EXPECT_EQ(test::read_text(account / "portal-state.key"), key_before);
  EXPECT_FALSE(fs::exists(account / "portal-state.json"));
  ASSERT_GE(sealed_after.size(), 28u);
  EXPECT_NE(sealed_after.substr(0, 12), sealed_before.substr(0, 12)) << "nonce reused";
  const auto opened =
      aes_gcm_decrypt(std::vector<unsigned char>(sealed_after.begin(), sealed_after.end()), key,
                      test::session_aad());
  const nlohmann::json written = nlohmann::json::parse(opened);
  EXPECT_EQ(without_renewed(written), without_renewed(document));
  EXPECT_NE(written["access_token"], document["access_token"]);
  EXPECT_EQ(read_session(account).access_token, written["access_token"]);
}

TEST_F(RefreshTest, EmptyAccessTokenOrUnknownRefreshExpiryStillRefresh) {
  struct Case {
    const char* name;
    std::int64_t expires_in;  // of the stored access token
    std::function<void(nlohmann::json&)> change;
  };
  const std::vector<Case> cases = {
      {"empty access token far from expiry", 3600, [](auto& d) { d["access_token"] = ""; }},
      {"no access token", 3600, [](auto& d) { d.erase("access_token"); }},
      {"empty refresh expiry", -1, [](auto& d) { d["refresh_expires_at"] = ""; }},
      {"no refresh expiry", -1, [](auto& d) { d.erase("refresh_expires_at"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = plain_case(c.expires_in, c.change);
    const std::size_t sent = refresh_requests();
    refresh_session(session->data.path(), http);
    EXPECT_EQ(refresh_requests(), sent + 1);
    EXPECT_NE(test::read_text(session->file), session->document.dump());
  }
}

TEST_F(RefreshTest, NothingHappensWithoutASession) {
  TempDir data;
  refresh_session(data.path(), http);
  EXPECT_EQ(portal.request_count(), 0u);
  EXPECT_FALSE(fs::exists(data / "app.lock"));
}

TEST_F(RefreshTest, RunningApplicationStopsTheRefreshBeforeAnythingIsSent) {
  const auto c = plain_case(0);
  const std::string before = test::read_text(c->file);
  const fs::path lock_file = c->data / "app.lock";
  test::HoldingChild application({test::Hold::What::record_lock, lock_file});
  ASSERT_TRUE(application.holding());

  EXPECT_EQ(error_of([&] { refresh_session(c->data.path(), http); }), "Приложение ещё работает");
  EXPECT_EQ(portal.request_count(), 0u);
  EXPECT_EQ(test::read_text(c->file), before);
}

// Every failure leaves the session file byte for byte as it was and no probe file behind.
TEST_F(RefreshTest, FailuresLeaveTheSessionFileAsItWas) {
  const std::string future = format_rfc3339(now_epoch() + 3600);
  const std::string past = format_rfc3339(now_epoch() - 1);
  auto answer = [](nlohmann::json body) {
    devportal::Fault fault;
    fault.path = kRefreshTarget;
    fault.body = body.dump();
    return fault;
  };
  auto status = [](int code) {
    devportal::Fault fault;
    fault.path = kRefreshTarget;
    fault.status = code;
    return fault;
  };
  const nlohmann::json good = {{"access_token", "new-access"},
                               {"refresh_token", "new-refresh"},
                               {"access_expires_at", future},
                               {"refresh_expires_at", future}};
  auto good_but = [&](const char* key, const nlohmann::json& replacement) {
    return answer(test::with_member(good, key, replacement));
  };

  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;  // of the stored document
    std::optional<devportal::Fault> fault;
    std::optional<platform::fault::Plan> file_fault;
    std::string message;
    std::size_t sent;  // refresh requests the portal receives
  };
  platform::fault::Plan probe_fails;
  probe_fails.nth = 1;
  probe_fails.error_number = EACCES;
  probe_fails.only = platform::fault::Operation::create;

  const std::vector<Case> cases = {
      {"no refresh token",
       [](auto& d) { d["refresh_token"] = ""; },
       {},
       {},
       "Нужен повторный вход: нет refresh token",
       0},
      {"refresh token expired",
       [&](auto& d) { d["refresh_expires_at"] = past; },
       {},
       {},
       "Токен обновления сессии истёк",
       0},
      {"session of another portal",
       [](auto& d) { d["portal_url"] = "https://elsewhere.test"; },
       {},
       {},
       "Сохранённая сессия относится к другому порталу",
       0},
      {"no fingerprint",
       [](auto& d) { d.erase("fingerprint"); },
       {},
       {},
       "Нужен вход в Люмарет",
       0},
      {"no device id", [](auto& d) { d["device_id"] = ""; }, {}, {}, "Нужен вход в Люмарет", 0},
      {"session directory takes no new file",
       {},
       {},
       probe_fails,
       "Нельзя сохранить новую сессию",
       0},
      {"refresh token unknown to the portal",
       [](auto& d) { d["refresh_token"] = "stolen"; },
       {},
       {},
       "Сервер отклонил обновление сессии",
       1},
      {"portal answers 403", {}, status(403), {}, "Сервер отклонил обновление сессии", 1},
      {"portal answers 500", {}, status(500), {}, "Не удалось обновить сессию", 1},
      {"portal answers 302", {}, status(302), {}, "Не удалось обновить сессию", 1},
      {"answer without refresh token",
       {},
       good_but("refresh_token", nullptr),
       {},
       "Неверный ответ обновления сессии",
       1},
      {"answer with an empty access token",
       {},
       good_but("access_token", ""),
       {},
       "Неверный ответ обновления сессии",
       1},
      {"answer without access expiry",
       {},
       good_but("access_expires_at", nullptr),
       {},
       "Неверный ответ обновления сессии",
       1},
      {"answer already expired",
       {},
       good_but("access_expires_at", past),
       {},
       "Неверный ответ обновления сессии",
       1},
      {"answer with an expired refresh token",
       {},
       good_but("refresh_expires_at", past),
       {},
       "Неверный ответ обновления сессии",
       1},
      {"answer that is an array",
       {},
       answer(nlohmann::json::array({good})),
       {},
       "Неверный ответ обновления сессии",
       1},
      {"answer with a bad time",
       {},
       good_but("refresh_expires_at", "soon"),
       {},
       "Неверная дата",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = plain_case(-1, c.change);
    const std::string before = test::read_text(session->file);
    const std::size_t sent = refresh_requests();
    portal.clear_faults();
    if (c.fault) portal.add_fault(*c.fault);
    EXPECT_EQ(error_of([&] {
                std::optional<platform::fault::Scoped> file_fault;
                if (c.file_fault) file_fault.emplace(*c.file_fault);
                refresh_session(session->data.path(), http);
              }),
              c.message);
    EXPECT_EQ(refresh_requests(), sent + c.sent);
    EXPECT_EQ(test::read_text(session->file), before);
    EXPECT_EQ(probe_files(test::account_dir(session->data.path())), std::vector<std::string>());
  }
}

// The portal has rotated the tokens, but the new file cannot be written: the old one stays.
TEST_F(RefreshTest, FailedWriteKeepsTheOldFile) {
  // The session's temporary file is the last file a refresh creates; count them once.
  platform::fault::Plan count;
  count.only = platform::fault::Operation::create;
  std::uint64_t creates = 0;
  {
    const auto counted = plain_case(-1);
    platform::fault::Scoped counting(count);
    refresh_session(counted->data.path(), http);
    creates = platform::fault::count();
  }
  ASSERT_GE(creates, 2u);

  const auto c = plain_case(-1);
  const std::string before = test::read_text(c->file);
  platform::fault::Plan last_create = count;
  last_create.nth = creates;
  last_create.error_number = ENOSPC;
  EXPECT_EQ(error_of([&] {
              platform::fault::Scoped failing(last_create);
              refresh_session(c->data.path(), http);
            }),
            "Не удалось создать временный файл (Win32 112)");
  EXPECT_EQ(test::read_text(c->file), before);
  const fs::path account = test::account_dir(c->data.path());
  EXPECT_EQ(std::distance(fs::directory_iterator(account), fs::directory_iterator()), 1)
      << "only the session file remains";
}

TEST_F(RefreshTest, AnswerThatIsNotJsonOrNestsTooDeeplyRaisesTheParseErrorAndChangesNothing) {
  for (const std::string& body :
       {std::string("{\"access_token\":"), std::string(100, '[') + std::string(100, ']')}) {
    const auto c = plain_case(-1);
    const std::string before = test::read_text(c->file);
    devportal::Fault fault;
    fault.path = kRefreshTarget;
    fault.body = body;
    portal.clear_faults();
    portal.add_fault(fault);
    EXPECT_THROW(refresh_session(c->data.path(), http), nlohmann::json::parse_error)
        << body.substr(0, 20);
    EXPECT_EQ(test::read_text(c->file), before);
    EXPECT_TRUE(probe_files(test::account_dir(c->data.path())).empty());
  }
}

TEST_F(RefreshTest, UnreachablePortalChangesNothing) {
  const auto c = plain_case(-1);
  const std::string before = test::read_text(c->file);
  portal.portal().stop();
  portal.portal().wait();
  EXPECT_EQ(error_of([&] { refresh_session(c->data.path(), http); }),
            "Не удалось соединиться с порталом");
  EXPECT_EQ(test::read_text(c->file), before);
  EXPECT_TRUE(probe_files(test::account_dir(c->data.path())).empty());
}

// A writer that ignores the application's lock changes the file while the portal is still
// answering; the refresh must notice and keep that writer's bytes.
TEST_F(RefreshTest, ChangeByAnotherProcessDuringTheRefreshIsDetected) {
  const auto c = plain_case(-1);
  const fs::path account = test::account_dir(c->data.path());
  devportal::Fault slow;
  slow.path = kRefreshTarget;
  slow.delay = std::chrono::seconds(5);
  portal.add_fault(slow);

  auto refresh = std::async(std::launch::async, [&] { refresh_session(c->data.path(), http); });
  // The probe file exists from after the session was read under the lock until the end.
  for (int i = 0; i < 3000 && probe_files(account).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(probe_files(account).empty()) << "the refresh never reached the portal";
  nlohmann::json changed = c->document;
  changed["access_token"] = "written by the application";
  test::write_plain_session(c->data.path(), changed);
  const std::string theirs = test::read_text(c->file);

  EXPECT_EQ(error_of([&] { refresh.get(); }), "Сессия изменена другим процессом");
  EXPECT_EQ(test::read_text(c->file), theirs);
  EXPECT_TRUE(probe_files(account).empty());
}

}  // namespace
}  // namespace lumaret
