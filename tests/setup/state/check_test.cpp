#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "setup/setup.h"
#include "setup/state/catalog_world.h"
#include "support/expect_error.h"
#include "support/processes/fake_core.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Installation;
using test::InstallationSpec;
using test::nothing_installed;
using test::outcome_of;
using test::row_of;

constexpr char kCatalogPath[] = "/api/v1/setup/catalog";
const std::string kCalendarCore = core_name("calendar", "amd64");

// What a row must show; unset members are not compared.
struct Expect {
  std::string status;
  std::optional<bool> actionable{};
  std::optional<std::string> integrity{};
  std::optional<std::string> reason{};
  std::optional<std::string> stage{};
  std::optional<int> http_status{};
  std::optional<std::string> available{};
};

void expect_row(const Row& row, const Expect& expect) {
  SCOPED_TRACE(row.component);
  EXPECT_EQ(row.status, expect.status);
  if (expect.actionable) {
    EXPECT_EQ(row.actionable, *expect.actionable);
  }
  if (expect.integrity) {
    EXPECT_EQ(row.integrity, *expect.integrity);
  }
  if (expect.reason) {
    EXPECT_EQ(row.reason, *expect.reason);
  }
  if (expect.stage) {
    EXPECT_EQ(row.stage, *expect.stage);
  }
  if (expect.http_status) {
    EXPECT_EQ(row.http_status, *expect.http_status);
  }
  if (expect.available) {
    EXPECT_EQ(row.available_version, *expect.available);
  }
}

InstallationSpec only_schedule(const std::string& version) {
  InstallationSpec spec;
  spec.shell.reset();
  spec.calendar.reset();
  spec.schedule.emplace();
  spec.schedule->version = version;
  return spec;
}

TEST(UpdateCheck, UpdateUpToDateAndDamagedSideBySide) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path());
  test::sign_in(portal, installation.data_dir);
  test::publish_new(portal, "shell", "shell-payload", "2.0.1");
  test::republish(portal, installation, "schedule");
  test::republish(portal, installation, "calendar");
  installation.change_file("calendar", kCalendarCore);

  lumaret::Setup setup = test::setup_for(installation);
  setup.check();
  ASSERT_EQ(setup.rows.size(), 3u);
  EXPECT_EQ(setup.rows[0].component, "shell");
  EXPECT_EQ(setup.rows[1].component, "schedule");
  EXPECT_EQ(setup.rows[2].component, "calendar");

  expect_row(setup.rows[0], {.status = "update", .actionable = true, .available = "2.0.1"});
  EXPECT_EQ(setup.rows[0].installed_version, "2.0.0");
  EXPECT_EQ(setup.rows[0].manifest.kind, "shell-payload");
  EXPECT_FALSE(setup.rows[0].signed_manifest.empty());
  expect_row(setup.rows[1], {.status = "up_to_date", .actionable = false, .integrity = "verified"});
  expect_row(setup.rows[2], {.status = "damaged",
                             .actionable = false,
                             .integrity = "failed",
                             .reason = "file_hash_mismatch",
                             .stage = "local_integrity"});
  EXPECT_EQ(setup.rows[2].detail, "SHA-256 файла не совпадает с манифестом");
  EXPECT_EQ(setup.rows[2].diagnostic["reason_code"], "file_hash_mismatch");
  EXPECT_EQ(setup.rows[2].diagnostic["details"]["file"], kCalendarCore);
  for (const Row& row : setup.rows) EXPECT_EQ(row.channel, "stable");
}

TEST(UpdateCheck, AnOlderOfferIsADowngradeOnlyInUpdateModeOnStable) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path(), only_schedule("2.0.0"));
  test::sign_in(portal, installation.data_dir, {"stable", "testing"});
  test::publish_new(portal, "schedule", "core", "1.9.0", "stable");
  test::publish_new(portal, "schedule", "core", "1.9.0", "testing");
  struct Case {
    std::string mode, channel, status;
    bool actionable;
  };
  for (const Case& c : std::vector<Case>{{"update", "stable", "downgrade_available", true},
                                         {"update", "testing", "newer_installed", false},
                                         {"diagnostics", "stable", "newer_installed", false}}) {
    SCOPED_TRACE(c.mode + " on " + c.channel);
    lumaret::Setup setup = test::setup_for(installation, c.mode, c.channel);
    setup.check();
    const Row& row = row_of(setup, "schedule");
    expect_row(row, {.status = c.status, .actionable = c.actionable, .available = "1.9.0"});
    EXPECT_EQ(row.detail, "Для перехода на stable требуется отдельное подтверждение");
    EXPECT_EQ(row.channel, c.channel);
  }
}

TEST(UpdateCheck, RepairOfAVerifiedInstallationAsksTheCatalogNothing) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path());
  test::sign_in(portal, installation.data_dir);
  lumaret::Setup setup = test::setup_for(installation, "repair");
  setup.check();
  for (const Row& row : setup.rows) {
    expect_row(row, {.status = "up_to_date", .actionable = false, .integrity = "verified"});
  }
  EXPECT_EQ(portal.request_count(), 0u);
}

TEST(UpdateCheck, RepairOfAVersionNoLongerOfferedLooksForAGreaterOne) {
  test::TempDir dir;
  const Installation installation(dir.path());
  const publish::PackageSpec intact = test::installed_package(installation, "schedule");
  installation.change_file("schedule", "halvarde-core.exe");
  struct Case {
    std::string offered;  // the version the catalog has; empty: the installed package itself
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"1.2.5", {.status = "upgrade_required", .actionable = false, .available = "1.2.5"}},
      {"1.2.0",
       {.status = "unavailable",
        .actionable = false,
        .reason = "package_unavailable",
        .stage = "catalog_request",
        .http_status = 404,
        .available = ""}},
      {"",
       {.status = "damaged",
        .actionable = true,
        .integrity = "failed",
        .reason = "file_hash_mismatch",
        .available = "1.2.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offered " + c.offered);
    test::PortalFixture portal;
    if (c.offered.empty()) {
      portal.publish(intact);
    } else {
      test::publish_new(portal, "schedule", "core", c.offered);
    }
    lumaret::Setup setup = test::setup_for(installation, "repair");
    setup.check();
    const Row& row = row_of(setup, "schedule");
    expect_row(row, c.expect);
    EXPECT_EQ(row.signed_manifest.empty(), c.offered == "1.2.0");
    if (c.offered == "1.2.5") {
      EXPECT_EQ(row.detail, "Та же версия недоступна; требуется подтверждение обновления");
    }
    // The installed version is asked for first; only its absence leads to the open question.
    const auto asked = test::catalog_requests(portal, "schedule");
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked[0].target.ends_with("&version=1.2.3"));
    EXPECT_EQ(asked.size(), c.offered.empty() ? 1u : 2u);
    if (asked.size() == 2) {
      EXPECT_EQ(asked[1].target.find("version="), std::string::npos);
    }
    // The verified shell and calendar took the shortcut.
    EXPECT_TRUE(test::catalog_requests(portal, "shell").empty());
    EXPECT_TRUE(test::catalog_requests(portal, "calendar").empty());
  }
}

TEST(UpdateCheck, InstallModeOffersTheRuntimePackageAndCoresButNotTheCalendarButton) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path(), nothing_installed());
  test::sign_in(portal, installation.data_dir);
  test::publish_new(portal, "shell", "shell-runtime", "2.0.0");
  test::publish_new(portal, "schedule", "core", "1.2.3");
  test::publish_new(portal, "calendar", "core", "1.2.3");

  lumaret::Setup setup = test::setup_for(installation, "install");
  setup.check();
  expect_row(row_of(setup, "shell"), {.status = "available", .actionable = true});
  expect_row(row_of(setup, "schedule"), {.status = "available", .actionable = true});
  expect_row(row_of(setup, "calendar"), {.status = "available", .actionable = false});
  EXPECT_EQ(row_of(setup, "shell").manifest.kind, "shell-runtime");
  // No runtime discovery in install mode: the shell row's own question is the only one.
  EXPECT_EQ(test::catalog_requests(portal, "shell").size(), 1u);
}

TEST(UpdateCheck, CalendarWithoutSessionNeedsLoginWhileTheOthersAreChecked) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path());
  test::republish(portal, installation, "shell");
  test::republish(portal, installation, "schedule");
  test::republish(portal, installation, "calendar");

  lumaret::Setup setup = test::setup_for(installation);
  setup.check();
  const Row& calendar = row_of(setup, "calendar");
  expect_row(calendar, {.status = "needs_login",
                        .actionable = false,
                        .reason = "missing",
                        .stage = "catalog_check",
                        .http_status = 0});
  EXPECT_EQ(calendar.detail, "Нужен вход: сессия Люмарет не найдена");
  EXPECT_EQ(calendar.diagnostic,
            (json{{"reason_code", "missing"},
                  {"message", "Для проверки каталога требуется вход в Люмарет"},
                  {"details", json::object()}}));
  EXPECT_TRUE(calendar.signed_manifest.empty());
  EXPECT_TRUE(test::catalog_requests(portal, "calendar").empty());
  expect_row(row_of(setup, "shell"), {.status = "up_to_date", .integrity = "verified"});
  expect_row(row_of(setup, "schedule"), {.status = "up_to_date", .integrity = "verified"});
}

TEST(UpdateCheck, AnExpiredSessionIsRecordedAsSuch) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path());
  const publish::Login login = portal.add_account();
  test::SessionSpec spec = test::session_spec(login);
  spec.access_expires_at = now_epoch() - 10;
  test::write_plain_session(installation.data_dir, test::session_document(spec));

  lumaret::Setup setup = test::setup_for(installation);
  setup.check();
  const Row& calendar = row_of(setup, "calendar");
  expect_row(calendar, {.status = "session_expired",
                        .reason = "access_expired",
                        .stage = "catalog_check",
                        .http_status = 0});
  EXPECT_EQ(calendar.diagnostic["message"],
            "Срок действия сессии или ссылки истёк; повторите вход и проверку");
}

TEST(UpdateCheck, CatalogFailuresAreClassifiedPerComponent) {
  test::TempDir dir;
  const Installation installation(dir.path());
  struct Case {
    std::string label;
    devportal::Fault fault;
    Expect expect;
    std::string message;  // of the row's failure record
  };
  const std::vector<Case> cases = {
      {"401",
       {.status = 401},
       {"needs_login", {}, {}, "needs_login", "catalog_request", 401},
       "Нужен вход в Люмарет"},
      {"403",
       {.status = 403},
       {"no_access", {}, {}, "no_access", "catalog_request", 403},
       "Нет доступа к выбранному каналу"},
      {"404",
       {.status = 404},
       {"unavailable", {}, {}, "package_unavailable", "catalog_request", 404},
       "Пакет недоступен"},
      {"503",
       {.status = 503},
       {"not_checked", {}, {}, "catalog_unavailable", "catalog_request", 503},
       "Портал вернул HTTP 503"},
      {"502",
       {.status = 502},
       {"not_checked", {}, {}, "http_error", "catalog_request", 502},
       "Портал вернул HTTP 502"},
      {"html",
       {.body = "<html>busy</html>"},
       {"not_checked", {}, {}, "catalog_check_failed", "catalog_check", 0},
       "Не удалось получить или проверить манифест из каталога"},
      {"unrelated key",
       {.signing_seed = test::unrelated_seed()},
       {"not_checked", {}, {}, "manifest_signature_invalid", "catalog_check", 0},
       "Подпись манифеста недействительна"},
      {"expired envelope",
       {.expires_in = -60},
       {"session_expired", {}, {}, "access_expired", "catalog_check", 0},
       "Срок действия сессии или ссылки истёк; повторите вход и проверку"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::PortalFixture portal;
    test::sign_in(portal, installation.data_dir);
    for (const char* component : {"shell", "schedule", "calendar"}) {
      test::republish(portal, installation, component);
    }
    devportal::Fault fault = c.fault;
    fault.path = kCatalogPath;
    portal.add_fault(fault);

    lumaret::Setup setup = test::setup_for(installation);
    setup.check();
    ASSERT_EQ(setup.rows.size(), 3u);
    for (const Row& row : setup.rows) {
      expect_row(row, c.expect);
      EXPECT_FALSE(row.actionable);
      EXPECT_TRUE(row.signed_manifest.empty());
      EXPECT_EQ(row.diagnostic["reason_code"], c.expect.reason.value());
      EXPECT_EQ(row.diagnostic["message"], c.message);
      if (c.expect.http_status.value() != 0) {
        EXPECT_EQ(row.diagnostic["details"], (json{{"http_status", *c.expect.http_status}}));
        EXPECT_EQ(row.detail, c.message);
      }
    }
  }
}

TEST(UpdateCheck, AdoptsADetectedScheduleCoreOnlyWhenItMayWrite) {
  test::TempDir dir;
  test::PortalFixture portal;
  struct Case {
    std::string mode;
    bool pending;
    bool adopted;
  };
  bool published = false;
  for (const Case& c : std::vector<Case>{
           {"update", false, true}, {"diagnostics", false, false}, {"update", true, false}}) {
    SCOPED_TRACE(c.mode + (c.pending ? " with a pending journal" : ""));
    const Installation installation(dir.path() / (c.mode + std::to_string(c.pending)),
                                    nothing_installed());
    test::FakeCore fake;
    fake.version = "1.4.0";
    const fs::path versions = installation.data_dir / "runtime" / "versions" / "1.4.0";
    fs::create_directories(versions);
    const fs::path core = test::write_fake_core(versions / "halvarde-core.exe", fake);
    if (!published) {
      publish::PackageSpec spec{.component = "schedule", .kind = "core", .version = "1.4.0"};
      spec.files["halvarde-core.exe"] = test::read_text(core);
      portal.publish(spec);
      published = true;
    }
    if (c.pending) {
      write_atomic(installation.data_dir / "runtime" / "lumaret-updater" / "setup-pending.json",
                   std::string("{}"));
    }

    lumaret::Setup setup = test::setup_for(installation, c.mode);
    setup.check();
    const Row& row = row_of(setup, "schedule");
    EXPECT_EQ(row.installed_version, "1.4.0");
    EXPECT_EQ(row.status, "up_to_date");
    ASSERT_EQ(fs::exists(installation.pointer("schedule")), c.adopted);
    if (!c.adopted) {
      EXPECT_EQ(row.integrity, "unconfirmed");  // files without a pointer cannot be confirmed
      continue;
    }
    EXPECT_EQ(row.integrity, "verified");
    const json pointer = json::parse(test::read_text(installation.pointer("schedule")));
    EXPECT_EQ(pointer["version"], "1.4.0");
    EXPECT_EQ(pointer["path"], path_utf8(core));
    EXPECT_EQ(pointer["arch"], "amd64");
    EXPECT_EQ(pointer["source"], "detected_binary");
    EXPECT_NO_THROW(parse_rfc3339(pointer["updated_at"].get<std::string>()));
    const std::string text = test::read_text(installation.pointer("schedule"));
    EXPECT_EQ(text, pointer.dump(2) + "\n");
  }
}

TEST(UpdateCheck, AnInstalledVersionThatIsNoVersionDamagesOnlyItsOwnRow) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path());
  test::sign_in(portal, installation.data_dir);
  for (const char* component : {"shell", "schedule", "calendar"}) {
    test::republish(portal, installation, component);
  }
  installation.edit_pointer("schedule", [](json& pointer) { pointer["version"] = "latest"; });

  lumaret::Setup setup = test::setup_for(installation);
  setup.check();
  const Row& schedule = row_of(setup, "schedule");
  expect_row(schedule, {.status = "damaged",
                        .actionable = false,
                        .integrity = "failed",
                        .reason = "local_check_failed",
                        .stage = "local_integrity",
                        .available = "1.2.3"});
  EXPECT_EQ(schedule.installed_version, "latest");
  expect_row(row_of(setup, "shell"), {.status = "up_to_date", .integrity = "verified"});
  expect_row(row_of(setup, "calendar"), {.status = "up_to_date", .integrity = "verified"});

  // Neither the switch to stable nor a clean installation offers a row whose version the
  // transaction could not compare.
  lumaret::Setup switching = test::setup_for(installation, "update", "stable", true);
  switching.check();
  EXPECT_FALSE(row_of(switching, "schedule").actionable);
  EXPECT_EQ(switching.stable_components(), std::vector<std::string>{});
  lumaret::Setup installing = test::setup_for(installation, "install");
  installing.check();
  expect_row(row_of(installing, "schedule"), {.status = "available",
                                              .actionable = false,
                                              .integrity = "failed",
                                              .reason = "local_check_failed",
                                              .stage = "local_integrity",
                                              .available = "1.2.3"});
}

TEST(UpdateCheck, RefusesToRunWithoutTrustKey) {
  test::TempDir dir;
  const Installation installation(dir.path());
  lumaret::Setup setup(installation.config(), "");
  EXPECT_EQ(outcome_of([&] { setup.check(); }),
            "В сборке отсутствует доверенный ключ; доступна только диагностика");
}

TEST(Account, SettlesTestingAccessForAConfirmedAccount) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path());
  struct Case {
    std::vector<std::string> channels;  // empty: no session stored
    std::string channel, verification, testing_access;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {{"stable"}, "stable", "server_verified", "denied", 2},
      {{"stable", "testing"}, "stable", "server_verified", "allowed", 2},
      {{"stable", "testing"}, "testing", "server_verified", "allowed", 1},
      {{}, "stable", "unavailable", "unconfirmed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel + " with " + std::to_string(c.channels.size()) + " channels");
    fs::remove_all(test::account_dir(installation.data_dir));
    if (!c.channels.empty()) test::sign_in(portal, installation.data_dir, c.channels);
    const std::size_t before = portal.request_count();
    const lumaret::Setup setup = test::setup_for(installation, "update", c.channel);
    const AccountSummary summary = setup.account();
    EXPECT_EQ(summary.verification, c.verification);
    EXPECT_EQ(summary.testing_access, c.testing_access);
    EXPECT_EQ(summary.channel, c.channel);
    EXPECT_EQ(portal.request_count() - before, c.requests);
  }
}

// Rows as a check leaves them, for the functions that read them.
Row made_row(const std::string& component, const std::string& installed,
             const std::string& integrity, bool trusted, bool actionable = false) {
  Row row;
  row.component = component;
  row.installed_version = installed;
  row.integrity = integrity;
  row.channel = "stable";
  if (trusted) {
    row.available_version = "9.0.0";
    row.signed_manifest = "envelope";
  }
  row.actionable = actionable;
  return row;
}

TEST(RowReaders, RepairAndStableComponents) {
  test::TempDir dir;
  const Installation installation(dir.path());
  lumaret::Setup setup = test::setup_for(installation, "update", "stable", true);

  setup.rows = {made_row("shell", "", "unconfirmed", true),
                made_row("schedule", "", "failed", true)};
  EXPECT_EQ(outcome_of([&] { setup.repair_components(); }),
            "Нет установленной версии для восстановления");
  setup.rows = {made_row("shell", "2.0.0", "verified", false),
                made_row("schedule", "1.2.3", "failed", true),
                made_row("calendar", "1.2.3", "unconfirmed", true)};
  EXPECT_EQ(setup.repair_components(), (std::vector<std::string>{"schedule", "calendar"}));
  setup.rows[2].signed_manifest.clear();
  EXPECT_EQ(outcome_of([&] { setup.repair_components(); }),
            "Нет доверенного пакета для восстановления повреждённого компонента: calendar");

  setup.rows = {made_row("shell", "2.0.0", "verified", true, true),
                made_row("schedule", "1.2.3", "verified", true, false),
                made_row("calendar", "", "unconfirmed", false, false)};
  EXPECT_EQ(setup.stable_components(), (std::vector<std::string>{"shell"}));
  setup.rows[1].signed_manifest.clear();
  EXPECT_EQ(outcome_of([&] { setup.stable_components(); }),
            "Нет доступного доверенного stable-пакета: schedule");
  for (const auto& [mode, channel, confirmed] :
       std::vector<std::tuple<std::string, std::string, bool>>{
           {"update", "stable", false}, {"update", "testing", true}, {"repair", "stable", true}}) {
    const lumaret::Setup unconfirmed = test::setup_for(installation, mode, channel, confirmed);
    EXPECT_EQ(outcome_of([&] { unconfirmed.stable_components(); }),
              "Переход на stable требует подтверждения")
        << mode << " " << channel << " " << confirmed;
  }
}

TEST(RowReaders, InstallsAMissingCoreOnlyOnTheChannelItWasCheckedFor) {
  test::TempDir dir;
  test::PortalFixture portal;
  InstallationSpec spec;
  spec.calendar.reset();
  const Installation installation(dir.path(), spec);
  test::sign_in(portal, installation.data_dir);
  test::publish_new(portal, "calendar", "core", "1.2.3");

  lumaret::Setup setup = test::setup_for(installation);
  setup.check();
  expect_row(row_of(setup, "calendar"), {.status = "not_installed", .actionable = false});
  EXPECT_TRUE(setup.can_install_missing("calendar"));
  EXPECT_FALSE(setup.can_install_missing("schedule"));  // installed
  EXPECT_FALSE(setup.can_install_missing("shell"));
  setup.switch_stable = true;
  EXPECT_FALSE(setup.can_install_missing("calendar"));
  setup.switch_stable = false;
  setup.channel = "testing";  // switched without a new check
  EXPECT_FALSE(setup.can_install_missing("calendar"));
}

}  // namespace
}  // namespace lumaret
