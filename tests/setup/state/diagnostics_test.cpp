#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "core/updater_identity.h"
#include "core/versions.h"
#include "setup/setup.h"
#include "setup/state/catalog_world.h"
#include "support/platform/environment.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Installation;
using test::InstallationSpec;

const json kReceiptMissing = {{"reason_code", "receipt_missing"},
                              {"message", "Сохранённый подписанный манифест отсутствует"},
                              {"details", json::object()}};

json component_of(const json& report, const std::string& component) {
  for (const json& entry : report.at("components")) {
    if (entry.at("component") == component) return entry;
  }
  throw std::runtime_error("no entry for " + component);
}

fs::path state_file(const Installation& installation, const std::string& name) {
  return installation.data_dir / "runtime" / "lumaret-updater" / name;
}

TEST(DiagnosticsReport, WithoutThePortalCheckEveryMemberHasItsValue) {
  test::TempDir dir;
  const Installation installation(dir.path());
  lumaret::Setup setup = test::setup_for(installation);
  const json report = setup.diagnose(false);

  EXPECT_EQ(report["schema"], 3);
  EXPECT_EQ(report["updater_version"], kUpdaterVersion);
  EXPECT_EQ(report["updater_arch"], "amd64");
  EXPECT_EQ(report["os"], "windows");
  EXPECT_EQ(report["processes"], "unknown");
  EXPECT_EQ(report["process_count"], 0);
  EXPECT_EQ(report["session"], "needs_login");
  EXPECT_EQ(report["session_detail"], "unavailable");
  EXPECT_EQ(report["recovery"], "none_found");
  EXPECT_EQ(report["network"], "not_requested");
  EXPECT_FALSE(report.contains("proxy"));
  EXPECT_FALSE(report.contains("releases"));
  EXPECT_FALSE(report.contains("network_diagnostic"));

  ASSERT_EQ(report["components"].size(), 3u);
  const std::vector<std::pair<std::string, std::string>> installed = {
      {"shell", "2.0.0"}, {"schedule", "1.2.3"}, {"calendar", "1.2.3"}};
  for (std::size_t i = 0; i < installed.size(); ++i) {
    const json& entry = report["components"][i];
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(entry["component"], installed[i].first);
    EXPECT_EQ(entry["version"], installed[i].second);
    EXPECT_EQ(entry["receipt_version"], installed[i].second);
    EXPECT_EQ(entry["receipt_kind"], i == 0 ? "shell-payload" : "core");
    EXPECT_EQ(entry["receipt_channel"], "stable");
    EXPECT_EQ(entry["arch"], "amd64");
    EXPECT_EQ(entry["state"], "present");
    EXPECT_EQ(entry["integrity"], "verified");
    EXPECT_EQ(entry["reason_code"], "");
    EXPECT_EQ(entry["error_stage"], "");
    EXPECT_EQ(entry["diagnostic"], json::object());
    EXPECT_EQ(entry["pointer_diagnostic"], json::object());
  }

  ASSERT_EQ(report["volumes"].size(), 2u);
  EXPECT_EQ(report["volumes"][0]["role"], "program");
  EXPECT_EQ(report["volumes"][1]["role"], "data");
  for (const json& volume : report["volumes"]) {
    EXPECT_EQ(volume.size(), 4u);
    EXPECT_EQ(volume["space"], "available");
    EXPECT_TRUE(volume["free_bytes"].is_number_unsigned());
    EXPECT_GT(volume["free_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(volume["write_access"], "allowed");
  }
}

TEST(DiagnosticsReport, ComponentEntriesRecordWhyTheyAreNotVerified) {
  struct Case {
    std::string label;
    InstallationSpec spec;
    std::function<void(const Installation&)> damage;
    std::string component;
    json expected;  // members the entry must hold with exactly these values
    bool has_receipt_version;
  };
  InstallationSpec without_calendar;
  without_calendar.calendar.reset();
  const std::vector<Case> cases = {
      {"no receipt",
       {},
       [](const Installation& i) { i.edit_receipts([](json& r) { r.erase("schedule"); }); },
       "schedule",
       {{"version", "1.2.3"},
        {"state", "present"},
        {"integrity", "unconfirmed"},
        {"reason_code", "receipt_missing"},
        {"error_stage", "local_integrity"},
        {"diagnostic", kReceiptMissing}},
       false},
      {"receipts file not an object",
       {},
       [](const Installation& i) { i.write_receipts("[]"); },
       "shell",
       {{"integrity", "unconfirmed"},
        {"reason_code", "receipts_read_failed"},
        {"diagnostic",
         {{"reason_code", "receipts_read_failed"},
          {"message", "Не удалось прочитать журнал установленных пакетов"},
          {"details", json::object()}}}},
       false},
      {"receipt of another component",
       {},
       [](const Installation& i) { i.foreign_receipt("schedule", "calendar"); },
       "schedule",
       {{"integrity", "unconfirmed"}, {"reason_code", "receipt_component_mismatch"}},
       false},
      {"pointer names another version than the receipt",
       {},
       [](const Installation& i) {
         i.edit_pointer("schedule", [](json& p) { p["version"] = "1.2.4"; });
       },
       "schedule",
       {{"version", "1.2.4"},
        {"state", "present"},
        {"integrity", "unconfirmed"},
        {"reason_code", "receipt_version_mismatch"},
        {"error_stage", "local_integrity"},
        {"receipt_version", "1.2.3"},
        {"diagnostic",
         {{"reason_code", "receipt_version_mismatch"},
          {"message",
           "Версия установленного компонента отличается от версии сохранённого "
           "манифеста"},
          {"details", {{"installed_version", "1.2.4"}, {"receipt_version", "1.2.3"}}}}}},
       true},
      {"installed file changed",
       {},
       [](const Installation& i) { i.change_file("schedule", "halvarde-core.exe"); },
       "schedule",
       {{"state", "damaged"},
        {"integrity", "failed"},
        {"reason_code", "file_hash_mismatch"},
        {"error_stage", "local_integrity"},
        {"receipt_version", "1.2.3"},
        {"receipt_kind", "core"}},
       true},
      {"pointer unreadable: version from the receipt, files unconfirmable",
       {},
       [](const Installation& i) { i.write_pointer("schedule", "not json"); },
       "schedule",
       {{"version", "1.2.3"},
        {"state", "damaged"},
        {"integrity", "failed"},
        {"reason_code", "pointer_read_failed"}},
       true},
      {"not installed",
       without_calendar,
       {},
       "calendar",
       {{"version", ""},
        {"arch", ""},
        {"state", "not_installed"},
        {"integrity", "unconfirmed"},
        {"reason_code", "receipt_missing"},
        {"pointer_diagnostic", json::object()},
        {"diagnostic", kReceiptMissing}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const Installation installation(dir.path(), c.spec);
    if (c.damage) c.damage(installation);
    lumaret::Setup setup = test::setup_for(installation);
    const json entry = component_of(setup.diagnose(false), c.component);
    SCOPED_TRACE(entry.dump());
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(entry[key], value) << key;
    EXPECT_EQ(entry.contains("receipt_version"), c.has_receipt_version);
    EXPECT_EQ(entry["diagnostic"]["reason_code"], entry["reason_code"]);
  }
}

TEST(DiagnosticsReport, SessionIsReportedWithoutBeingUsed) {
  struct Case {
    std::string label;
    std::function<void(const fs::path& data_dir)> store;
    std::string session, detail;
  };
  const std::vector<Case> cases = {
      {"none", [](const fs::path&) {}, "needs_login", "unavailable"},
      {"fresh plain session",
       [](const fs::path& data) {
         test::write_plain_session(data, test::session_document(test::SessionSpec()));
       },
       "present_not_verified", "ready_not_server_verified"},
      {"expired sealed session",
       [](const fs::path& data) {
         test::SessionSpec spec;
         spec.access_expires_at = now_epoch() - 60;
         test::write_sealed_session(data, test::session_document(spec));
       },
       "present_not_verified", "unavailable"},
      {"session of another portal",
       [](const fs::path& data) {
         test::SessionSpec spec;
         spec.portal_url = "https://elsewhere.invalid";
         test::write_plain_session(data, test::session_document(spec));
       },
       "present_not_verified", "unavailable"},
      {"unreadable session",
       [](const fs::path& data) { test::write_plain_session(data, json::array()); },
       "present_not_verified", "unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const Installation installation(dir.path());
    c.store(installation.data_dir);
    lumaret::Setup setup = test::setup_for(installation);
    const json report = setup.diagnose(false);
    EXPECT_EQ(report["session"], c.session);
    EXPECT_EQ(report["session_detail"], c.detail);
  }
}

TEST(DiagnosticsReport, RecoveryStateOfAnUnfinishedTransaction) {
  struct Case {
    std::string label;
    std::function<void(const Installation&)> prepare;
    std::string recovery;
  };
  const std::vector<Case> cases = {
      {"journal",
       [](const Installation& i) {
         write_atomic(state_file(i, "setup-pending.json"), std::string("{}"));
       },
       "pending"},
      {"previous generation's journal",
       [](const Installation& i) {
         write_atomic(state_file(i, "pending.json"), std::string("{}"));
       },
       "pending"},
      {"journal name taken by a directory",
       [](const Installation& i) { fs::create_directories(state_file(i, "setup-pending.json")); },
       "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const Installation installation(dir.path());
    c.prepare(installation);
    lumaret::Setup setup = test::setup_for(installation);
    EXPECT_EQ(setup.diagnose(false)["recovery"], c.recovery);
  }
}

TEST(DiagnosticsReport, ACatalogThatIsDownStillCompletesTheNetworkPart) {
  test::TempDir dir;
  test::PortalFixture portal;
  InstallationSpec spec;
  spec.calendar.reset();
  const Installation installation(dir.path(), spec);
  test::sign_in(portal, installation.data_dir);
  portal.add_fault({.path = "/api/v1/setup/catalog", .status = 503});
  lumaret::Setup setup = test::setup_for(installation);
  const json report = setup.diagnose(true);

  EXPECT_EQ(report["network"], "completed");
  EXPECT_EQ(report["proxy"], "direct");
  EXPECT_FALSE(report.contains("network_diagnostic"));
  ASSERT_EQ(report["releases"].size(), 3u);
  const std::set<std::string> keys = {
      "component",         "version",       "channel",   "state",      "reason_code", "http_status",
      "installed_version", "manifest_kind", "integrity", "diagnostic", "error_stage"};
  const std::vector<std::string> installed = {"2.0.0", "1.2.3", "invalid_or_redacted"};
  for (std::size_t i = 0; i < 3; ++i) {
    const json& release = report["releases"][i];
    SCOPED_TRACE(release.dump());
    std::set<std::string> present;
    for (const auto& item : release.items()) present.insert(item.key());
    EXPECT_EQ(present, keys);
    EXPECT_EQ(release["component"], setup.rows[i].component);
    EXPECT_EQ(release["channel"], "stable");
    EXPECT_EQ(release["version"], "");
    EXPECT_EQ(release["manifest_kind"], "");
    EXPECT_EQ(release["installed_version"], installed[i]);
    EXPECT_EQ(release["state"], "not_checked");
    EXPECT_EQ(release["reason_code"], "catalog_unavailable");
    EXPECT_EQ(release["http_status"], 503);
    EXPECT_EQ(release["error_stage"], "catalog_request");
    EXPECT_EQ(release["diagnostic"]["details"], (json{{"http_status", 503}}));
  }
}

TEST(DiagnosticsReport, WithoutTrustKeyNothingVerifiesAndTheCheckIsRefused) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path());
  lumaret::Setup setup(installation.config(), "");
  const json report = setup.diagnose(true);
  for (const json& entry : report["components"]) {
    EXPECT_EQ(entry["reason_code"], "receipt_missing") << entry.dump();
    EXPECT_EQ(entry["integrity"], "unconfirmed") << entry.dump();
  }
  EXPECT_EQ(report["network"], "not_checked");
  EXPECT_EQ(report["network_diagnostic"],
            (json{{"reason_code", "catalog_check_failed"},
                  {"message", "Не удалось завершить проверку каталога"},
                  {"details", json::object()}}));
  EXPECT_FALSE(report.contains("releases"));
  EXPECT_EQ(portal.request_count(), 0u);
}

TEST(DiagnosticsReport, HoldsNoPathNameTokenAddressOrEnvelope) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path());
  const publish::Login login = portal.add_account("person.secret@example.test");
  const test::SessionSpec session = test::session_spec(login);
  const std::vector<unsigned char> key =
      test::write_sealed_session(installation.data_dir, test::session_document(session));
  for (const char* component : {"shell", "schedule", "calendar"}) {
    test::republish(portal, installation, component);
  }
  installation.change_file("calendar", core_name("calendar", "amd64"));
  // A path as the version, written as JSON escapes it (a Windows path has backslashes).
  installation.write_pointer("schedule", json{{"version", path_utf8(dir.path())}}.dump());

  lumaret::Setup setup = test::setup_for(installation);
  const json report = setup.diagnose(true);
  const std::string text = report.dump();

  // The report does describe this installation.
  EXPECT_EQ(report["session"], "present_not_verified");
  EXPECT_EQ(report["session_detail"], "ready_not_server_verified");
  EXPECT_EQ(report["network"], "completed");
  ASSERT_EQ(report["releases"].size(), 3u);
  EXPECT_EQ(component_of(report, "calendar")["reason_code"], "file_hash_mismatch");
  EXPECT_EQ(component_of(report, "schedule")["state"], "damaged");
  EXPECT_EQ(component_of(report, "schedule")["version"], "invalid_or_redacted");

  std::vector<std::string> secrets = {path_utf8(dir.path()),
                                      path_utf8(installation.install_dir),
                                      path_utf8(installation.data_dir),
                                      login.access_token,
                                      login.refresh_token,
                                      login.device_id,
                                      login.fingerprint,
                                      login.email,
                                      "person.secret",
                                      base64url_encode(key),
                                      base64url_encode(login.device_seed),
                                      base64url_encode(session.device.public_key)};
  std::vector<std::string> envelopes;
  for (const char* component : {"shell", "runtime", "schedule", "calendar"}) {
    envelopes.push_back(installation.envelope(component));
  }
  for (const Row& row : setup.rows) {
    if (!row.signed_manifest.empty()) envelopes.push_back(row.signed_manifest);
  }
  EXPECT_GE(envelopes.size(), 6u);
  for (const std::string& envelope : envelopes) {
    const std::size_t dot = envelope.find('.');
    secrets.push_back(envelope.substr(0, dot));   // the signed document
    secrets.push_back(envelope.substr(dot + 1));  // its signature
  }
  // Names of one or two letters would match ordinary words; real account and host names
  // are longer.
  for (const std::string& name : {test::user_name(), test::host_name()}) {
    if (name.size() >= 3) secrets.push_back(name);
  }
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(text.find(secret), std::string::npos) << "found: " << secret;
  }
}

}  // namespace
}  // namespace lumaret
