#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/manifest.h"
#include "core/updater_identity.h"
#include "platform/proxy.h"
#include "portal/session.h"
#include "portal/signing.h"
#include "setup/layout.h"
#include "setup/receipts.h"
#include "setup/setup.h"
#include "setup/state/preparation.h"

namespace lumaret {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::array<const char*, 3> kComponents = {"shell", "schedule", "calendar"};

// One component: what is installed and whether it verifies against its stored receipt. Only
// codes, fixed messages, filtered versions and package-relative details go in.
json component_entry(const Setup& setup, const std::string& component) {
  const Installed inst = setup.installed(component);
  json entry = {{"component", component},
                {"version", inst.version.empty() ? "" : diagnostic_version(inst.version)},
                {"arch", inst.arch},
                {"state", inst.state},
                {"integrity", "unconfirmed"},
                {"reason_code", "receipt_missing"},
                {"error_stage", "local_integrity"},
                {"pointer_diagnostic", inst.pointer_diagnostic},
                {"diagnostic",
                 {{"reason_code", "receipt_missing"},
                  {"message", "Сохранённый подписанный манифест отсутствует"},
                  {"details", json::object()}}}};
  const auto failure = setup.receipt_failures.find(component);
  if (failure != setup.receipt_failures.end()) {
    entry["diagnostic"] = failure->second;
    entry["reason_code"] = val(failure->second, "reason_code");
  }
  const auto receipt = setup.receipts.find(component);
  if (receipt == setup.receipts.end()) return entry;
  try {
    const Manifest manifest =
        verify_signed_manifest(receipt->second.token, setup.trust_key_bytes, false);
    entry["receipt_version"] = manifest.version;
    entry["receipt_kind"] = manifest.kind;
    entry["receipt_channel"] = manifest.channel;
    if (manifest.version != inst.version) {
      entry["reason_code"] = "receipt_version_mismatch";
      entry["diagnostic"] = receipt_version_problem(inst.version, manifest.version);
      return entry;
    }
    setup.verify_active(component, manifest);
    entry["integrity"] = "verified";
    entry["reason_code"] = "";
    entry["error_stage"] = "";
    entry["diagnostic"] = json::object();
  } catch (const std::exception& error) {
    entry["integrity"] = "failed";
    entry["state"] = "damaged";
    entry["diagnostic"] = diagnostic_failure(error, "local_check_failed",
                                             "Проверка не завершена; см. код ошибки и этап");
    entry["reason_code"] = entry["diagnostic"]["reason_code"];
  }
  return entry;
}

json volume_entry(const std::string& role, const fs::path& directory) {
  json entry = {{"role", role},
                {"free_bytes", std::uint64_t{0}},
                {"space", "unknown"},
                {"write_access", "unknown"}};
  try {
    entry["free_bytes"] = volume_free(directory);
    entry["space"] = "available";
  } catch (...) {
  }
  entry["write_access"] = directory_access(directory);
  return entry;
}

// Whether a session is stored and could sign a catalog request; nothing is sent and nothing
// of the session goes into the report.
void session_state(const Setup& setup, json& report) {
  const fs::path account = setup.data_dir / "account";
  try {
    const Session session = read_session(account);
    sign_request(session, setup.portal.origin + "/api/v1/setup/catalog");
    report["session"] = "present_not_verified";
    report["session_detail"] = "ready_not_server_verified";
    return;
  } catch (...) {
  }
  try {
    if (exists_regular(account / "portal-state.json") ||
        exists_regular(account / "portal-state.enc")) {
      report["session"] = "present_not_verified";
    }
  } catch (...) {
  }
}

json release_entry(const Row& row) {
  return {{"component", row.component},
          {"version", row.available_version},
          {"channel", row.channel},
          {"state", row.status},
          {"reason_code", row.reason},
          {"http_status", row.http_status},
          {"installed_version", diagnostic_version(row.installed_version)},
          {"manifest_kind", row.manifest.kind},
          {"integrity", row.integrity},
          {"diagnostic", row.diagnostic},
          {"error_stage", row.stage}};
}

}  // namespace

json Setup::diagnose(bool include_portal) {
  json report = {{"schema", 3},
                 {"updater_version", kUpdaterVersion},
                 {"updater_arch", kUpdaterArch},
                 {"os", kUpdaterPlatform},
                 {"components", json::array()},
                 {"volumes", json::array()},
                 {"processes", "unknown"},
                 {"process_count", 0},
                 {"session", "needs_login"},
                 {"session_detail", "unavailable"},
                 {"recovery", "none_found"},
                 {"network", "not_requested"}};

  for (const char* component : kComponents) {
    report["components"].push_back(component_entry(*this, component));
  }
  report["volumes"].push_back(volume_entry("program", install_dir));
  report["volumes"].push_back(volume_entry("data", data_dir));
  session_state(*this, report);
  try {
    if (pending()) report["recovery"] = "pending";
  } catch (...) {
    report["recovery"] = "unknown";
  }
  // Records of crashed preparations that an operation could not trust and set aside, by the
  // names it gave them (the updater's own names: no personal path).
  const std::vector<std::string> set_aside = set_aside_records(*this);
  if (!set_aside.empty()) report["set_aside_records"] = set_aside;

  if (include_portal) {
    // How the portal was reached: the kind of route only, never a proxy's address or user.
    report["proxy"] = platform::proxy_kind_name(portal.route().kind);
    report["network"] = "completed";
    try {
      check();
      json releases = json::array();
      for (const Row& row : rows) releases.push_back(release_entry(row));
      report["releases"] = std::move(releases);
    } catch (const std::exception& error) {
      report["network"] = "not_checked";
      report["network_diagnostic"] = diagnostic_failure(error, "catalog_check_failed",
                                                        "Не удалось завершить проверку каталога");
    }
  }
  return report;
}

}  // namespace lumaret
