#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "portal/account.h"
#include "setup/layout.h"
#include "setup/receipts.h"
#include "setup/setup.h"
#include "setup/state/catalog.h"

namespace lumaret {

namespace {

using nlohmann::json;

constexpr std::array<const char*, 3> kComponents = {"shell", "schedule", "calendar"};
const char* const kLocalCheckCode = "local_check_failed";
const char* const kLocalCheckMessage = "Проверка не завершена; см. код ошибки и этап";

// A schedule core found on disk without a pointer gets one, so that later transactions see
// an ordinary installation. Only outside diagnostics and with no transaction pending; any
// failure leaves the installed state as it was found.
void adopt_detected_core(Setup& setup, Installed& inst) {
  if (inst.binary_path.empty() || setup.mode == "diagnostics") return;
  try {
    if (setup.pending() || exists_regular(setup.pointer("schedule"))) return;
    setup.verify_profile_binding(false);
    const json pointer = {{"version", inst.version},
                          {"path", path_utf8(inst.binary_path)},
                          {"arch", inst.arch},
                          {"source", "detected_binary"},
                          {"updated_at", format_rfc3339(now_epoch())}};
    write_atomic(setup.pointer("schedule"), pointer.dump(2) + "\n");
    inst = setup.installed("schedule");
  } catch (const std::exception&) {
  }
}

std::string package_kind(const Setup& setup, const std::string& component, bool runtime_failed) {
  if (component != "shell") return "core";
  if (setup.mode == "install") return "shell-runtime";
  if (runtime_failed && (setup.mode == "repair" || setup.switch_stable)) return "shell-runtime";
  return "shell-payload";
}

// Records a local failure (the installed files, or an installed version that cannot be
// compared) as the row's integrity verdict.
void record_local_failure(Row& row, const std::exception& error) {
  row.integrity = "failed";
  row.status = "damaged";
  row.stage = "local_integrity";
  row.diagnostic = diagnostic_failure(error, kLocalCheckCode, kLocalCheckMessage);
  row.detail = val(row.diagnostic, "message");
  row.reason = val(row.diagnostic, "reason_code");
}

// The comparison of an offered package with the installed one (installed version known).
// Returns the comparison: > 0 when the catalog offers a greater version.
int judge_offer(const Setup& setup, const std::string& component, const Installed& inst, Row& row) {
  int cmp = 1;
  try {
    cmp = compare_version(row.available_version, inst.version);
  } catch (const std::exception& error) {
    // A version text that is not a version: the pointer is damaged, whatever is offered.
    record_local_failure(row, error);
    return cmp;
  }
  if (cmp == 0) {
    if (!inst.binary_path.empty()) {
      // A core found without a receipt: its files are compared when possible, not required.
      try {
        setup.verify_active(component, row.manifest);
        row.integrity = "verified";
      } catch (const std::exception&) {
        row.integrity = "unconfirmed";
      }
      row.status = "up_to_date";
      return cmp;
    }
    try {
      setup.verify_active(component, row.manifest);
      row.integrity = "verified";
      if (inst.state == "present") row.status = "up_to_date";
    } catch (const std::exception& error) {
      record_local_failure(row, error);
    }
  } else if (cmp < 0) {
    row.status = inst.state == "present" ? "newer_installed" : "damaged";
    row.detail = "Для перехода на stable требуется отдельное подтверждение";
    if (setup.mode == "update" && setup.channel == "stable" && inst.state == "present") {
      row.status = "downgrade_available";
      row.actionable = true;
    }
  }
  return cmp;
}

// Whether the transaction can weigh the offered version against the installed one: a row whose
// installed version is no version (a damaged pointer) would be refused there with
// "Некорректная версия", so it must not be offered.
bool comparable(const Row& row) {
  if (row.installed_version.empty()) return true;
  try {
    compare_version(row.available_version, row.installed_version);
    return true;
  } catch (const Error&) {
    return false;
  }
}

void apply_mode(const Setup& setup, const std::string& component, const Installed& inst, int cmp,
                Row& row) {
  if (setup.mode == "install") {
    row.status = "available";
    row.actionable = component != "calendar";
  } else if (setup.mode == "repair") {
    row.actionable = row.status != "up_to_date" && cmp >= 0;
  } else if (inst.state == "not_installed") {
    row.status = "not_installed";
    row.actionable = false;
  } else if (inst.state == "damaged" || row.status == "damaged") {
    row.status = "damaged";
    row.actionable = false;
  } else if (cmp > 0) {
    row.status = "update";
    row.actionable = true;
  }
  if (setup.mode == "update" && setup.channel == "stable" && setup.switch_stable &&
      !row.installed_version.empty() && !row.signed_manifest.empty() && row.status == "damaged") {
    row.actionable = true;  // the switch to stable also repairs
  }
  if (setup.mode == "diagnostics" || !comparable(row)) row.actionable = false;
}

// Repair mode asked for the installed version and the catalog no longer has it: a greater
// current version is offered as an upgrade that needs the user's confirmation.
bool offer_upgrade(const Setup& setup, const std::string& component, const std::string& kind,
                   const std::string& version, Row& row) {
  try {
    CatalogEntry current = setup.fetch(component, kind, "", "");
    if (compare_version(current.first.version, version) <= 0) return false;
    row.available_version = current.first.version;
    row.manifest = std::move(current.first);
    row.signed_manifest = std::move(current.second);
    row.status = "upgrade_required";
    row.detail = "Та же версия недоступна; требуется подтверждение обновления";
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A failed catalog request or answer, classified so that the window and the report can tell
// a login problem from a missing package or an unavailable catalog. The record never holds
// the exception's own text, only fixed messages and the status.
void record_catalog_failure(const std::exception& error, Row& row) {
  row.detail = shown_text(error, "Не удалось получить или проверить манифест из каталога");
  row.status = "not_checked";
  row.diagnostic = diagnostic_failure(error, "catalog_check_failed",
                                      "Не удалось получить или проверить манифест из каталога");
  row.stage = "catalog_check";
  const auto* http = dynamic_cast<const HttpStatusError*>(&error);
  if (http != nullptr) {
    row.http_status = http->status;
    row.stage = "catalog_request";
    switch (http->status) {
      case 401:
        row.status = "needs_login";
        row.reason = "needs_login";
        break;
      case 403:
        row.status = "no_access";
        row.reason = "no_access";
        break;
      case 404:
        row.status = "unavailable";
        row.reason = "package_unavailable";
        break;
      case 503:
        row.reason = "catalog_unavailable";
        break;
      default:
        row.reason = "http_error";
    }
  } else {
    const std::string message = error.what();
    if (message.find("истёк") != std::string::npos) {
      row.status = "session_expired";
      row.reason = "access_expired";
    } else if (message.find("вход") != std::string::npos) {
      row.status = "needs_login";
      row.reason = "missing";
    }
  }
  if (row.reason.empty()) row.reason = val(row.diagnostic, "reason_code");

  if (http != nullptr) {
    row.diagnostic = {{"reason_code", row.reason},
                      {"message", status(http->status)},
                      {"details", {{"http_status", http->status}}}};
  } else if (row.status == "needs_login") {
    row.diagnostic = {{"reason_code", row.reason},
                      {"message", "Для проверки каталога требуется вход в Люмарет"},
                      {"details", json::object()}};
  } else if (row.status == "session_expired") {
    row.diagnostic = {
        {"reason_code", row.reason},
        {"message", "Срок действия сессии или ссылки истёк; повторите вход и проверку"},
        {"details", json::object()}};
  }
}

Row check_component(Setup& setup, const std::string& component) {
  Installed inst = setup.installed(component);
  if (component == "schedule") adopt_detected_core(setup, inst);

  Row row;
  row.component = component;
  row.installed_version = inst.version;
  row.channel = setup.channel;
  row.status = inst.state;
  row.diagnostic = inst.pointer_diagnostic;
  row.pointer_bytes = inst.pointer_bytes;

  const bool runtime_failed = component == "shell" && setup.runtime_status().integrity == "failed";
  if (setup.mode == "repair" && !runtime_failed && setup.verified_installed(component, inst)) {
    row.integrity = "verified";
    row.status = "up_to_date";
    return row;
  }

  const std::string kind = package_kind(setup, component, runtime_failed);
  const std::string version = setup.mode == "repair" ? inst.version : "";
  if (setup.mode == "repair" && version.empty()) {
    row.status = "damaged";
    row.detail = "Версия не определена; требуется отдельная чистая установка";
    return row;
  }

  try {
    CatalogEntry entry = setup.fetch(component, kind, version, "");
    row.manifest = std::move(entry.first);
    row.signed_manifest = std::move(entry.second);
  } catch (const std::exception& error) {
    const auto* http = dynamic_cast<const HttpStatusError*>(&error);
    const bool retry = http != nullptr && http->status == 404 && !version.empty();
    if (!(retry && offer_upgrade(setup, component, kind, version, row))) {
      record_catalog_failure(error, row);
    }
    return row;
  }
  row.available_version = row.manifest.version;

  const int cmp = inst.version.empty() ? 1 : judge_offer(setup, component, inst, row);
  apply_mode(setup, component, inst, cmp, row);
  return row;
}

}  // namespace

void Setup::check() {
  if (trust_key_bytes.size() != 32) {
    throw Error("В сборке отсутствует доверенный ключ; доступна только диагностика");
  }
  // An installation that could not start its programs is refused before anything is started
  // or written, rather than found damaged core by core.
  refuse_unstartable(start_paths());
  derive_arch();
  discover_runtime_baseline();
  rows.clear();
  for (const char* component : kComponents) rows.push_back(check_component(*this, component));
}

AccountSummary Setup::account() const {
  AccountSummary summary = check_account(data_dir, portal, channel);
  if (summary.verification != "server_verified") return summary;
  const AccountSummary testing =
      channel == "testing" ? summary : check_account(data_dir, portal, "testing");
  if (testing.verification == "server_verified" && testing.email == summary.email) {
    summary.testing_access = testing.channel_allowed ? "allowed" : "denied";
  }
  return summary;
}

std::vector<std::string> Setup::repair_components() const {
  bool any_installed = false;
  std::vector<std::string> result;
  for (const Row& row : rows) {
    if (row.installed_version.empty()) continue;
    any_installed = true;
    if (row.integrity == "verified") continue;
    if (row.signed_manifest.empty() || row.available_version.empty()) {
      throw Error("Нет доверенного пакета для восстановления повреждённого компонента: " +
                  row.component);
    }
    result.push_back(row.component);
  }
  if (!any_installed) throw Error("Нет установленной версии для восстановления");
  return result;
}

std::vector<std::string> Setup::stable_components() const {
  if (mode != "update" || channel != "stable" || !switch_stable) {
    throw Error("Переход на stable требует подтверждения");
  }
  std::vector<std::string> result;
  for (const Row& row : rows) {
    if (!row.installed_version.empty() && row.signed_manifest.empty()) {
      throw Error("Нет доступного доверенного stable-пакета: " + row.component);
    }
    if (row.actionable) result.push_back(row.component);
  }
  return result;
}

bool Setup::can_install_missing(const std::string& component) const {
  if (mode != "update" || switch_stable) return false;
  if (component != "schedule" && component != "calendar") return false;
  for (const Row& row : rows) {
    if (row.component != component) continue;
    return row.status == "not_installed" && row.installed_version.empty() &&
           row.pointer_bytes.empty() && !row.available_version.empty() &&
           !row.signed_manifest.empty() && row.channel == channel;
  }
  return false;
}

}  // namespace lumaret
