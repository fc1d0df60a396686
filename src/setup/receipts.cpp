#include "setup/receipts.h"

#include <system_error>

#include "core/errors.h"
#include "core/files.h"
#include "core/manifest.h"
#include "setup/layout.h"
#include "setup/setup.h"

namespace lumaret {

using nlohmann::json;

namespace {

bool managed_component(const std::string& name) {
  for (const char* component : kManagedComponents) {
    if (name == component) return true;
  }
  return false;
}

}  // namespace

std::string val(const json& value, const std::string& key) {
  if (!value.is_object()) return "";
  const auto member = value.find(key);
  if (member == value.end() || !member->is_string()) return "";
  return member->get<std::string>();
}

json diagnostic_failure(const std::exception& error, const std::string& fallback_code,
                        const std::string& fallback_message) {
  if (const auto* coded = dynamic_cast<const DiagnosticError*>(&error)) {
    return {{"reason_code", coded->code}, {"message", coded->what()}, {"details", coded->details}};
  }
  json details = json::object();
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    details["system_error_value"] = system->code().value();
  }
  if (const auto* library = dynamic_cast<const json::exception*>(&error)) {
    details["json_error_id"] = library->id;
  }
  return {{"reason_code", fallback_code}, {"message", fallback_message}, {"details", details}};
}

std::string diagnostic_version(const std::string& text) {
  const bool shown = !text.empty() && text.size() <= 64 &&
                     text.find_first_not_of("0123456789.") == std::string::npos;
  return shown ? text : "invalid_or_redacted";
}

json receipt_version_problem(const std::string& installed_version,
                             const std::string& receipt_version) {
  const DiagnosticError problem(
      "Версия установленного компонента отличается от версии сохранённого манифеста",
      "receipt_version_mismatch",
      {{"installed_version", diagnostic_version(installed_version)},
       {"receipt_version", diagnostic_version(receipt_version)}});
  return diagnostic_failure(problem, "local_check_failed",
                            "Проверка не завершена; см. код ошибки и этап");
}

void Setup::load_receipts() {
  if (trust_key_bytes.size() != 32) return;
  try {
    // Inside the guard: a link or a directory in place of the file is a damaged receipts
    // file, not a reason to stop the construction.
    const std::filesystem::path file = state("receipts.json");
    if (!exists_regular(file)) return;
    const json document = parse_file(file);
    if (!document.is_object()) throw Error("Неверный формат журнала пакетов");
    for (const auto& [name, member] : document.items()) {
      if (!managed_component(name)) continue;
      try {
        Receipt receipt;
        receipt.token = val(member, "token");
        receipt.runtime_token = val(member, "runtime_token");
        receipt.profile_bound = member.value("profile_bound", false);
        receipt.paths = member.at("paths").get<std::map<std::string, std::string>>();
        const Manifest manifest = verify_signed_manifest(receipt.token, trust_key_bytes, false);
        if (manifest.component != name) {
          throw DiagnosticError("Манифест сохранён для другого компонента",
                                "receipt_component_mismatch");
        }
        for (const auto& [file_name, key] : receipt.paths) {
          bool valid = manifest.files.count(file_name) > 0;
          if (valid) {
            try {
              validate_key(key);
            } catch (const std::exception&) {
              valid = false;
            }
          }
          if (!valid) {
            throw DiagnosticError("В сохранённом манифесте неверный состав или пути файлов",
                                  "receipt_paths_invalid");
          }
        }
        receipts[name] = std::move(receipt);
      } catch (const std::exception& error) {
        receipt_failures[name] = diagnostic_failure(error, "receipt_invalid",
                                                    "Не удалось проверить сохранённый манифест");
      }
    }
  } catch (const std::exception& error) {
    receipts.clear();
    for (const char* component : kManagedComponents) {
      receipt_failures[component] = diagnostic_failure(
          error, "receipts_read_failed", "Не удалось прочитать журнал установленных пакетов");
    }
  }
}

std::string Setup::runtime_token() const {
  const auto receipt = receipts.find("shell");
  if (receipt == receipts.end()) return runtime_baseline;
  if (!receipt->second.runtime_token.empty()) return receipt->second.runtime_token;
  try {
    const Manifest manifest = verify_signed_manifest(receipt->second.token, trust_key_bytes, false);
    if (manifest.kind == "shell-runtime") return receipt->second.token;
  } catch (const std::exception&) {
    // A receipt that no longer verifies carries no runtime.
  }
  return runtime_baseline;
}

}  // namespace lumaret
