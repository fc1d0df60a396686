#include "core/errors.h"
#include "core/files.h"
#include "setup/layout.h"
#include "setup/receipts.h"
#include "setup/setup.h"

namespace lumaret {

using nlohmann::json;

namespace {

// The binding names this data directory: an object with "schema" equal to the number 1 (an
// integer, an unsigned or 1.0; not the text "1") and a "data_dir" text naming the same path.
bool binding_matches(const json& document, const std::filesystem::path& data_dir) {
  if (!document.is_object() || !document.contains("schema")) return false;
  const json& schema = document.at("schema");
  if (!schema.is_number() || schema != 1) return false;
  const std::string named = val(document, "data_dir");
  return !named.empty() && same_path(p8(named), data_dir);
}

}  // namespace

void Setup::verify_profile_binding(bool required) const {
  const std::filesystem::path file = install_dir / "lumaret-install.json";
  bool present = false;
  json document;
  try {
    // A link or a directory in place of the file is an unreadable binding, not a missing one.
    present = exists_regular(file);
    if (present) document = parse_file(file);
  } catch (const std::exception& error) {
    throw DiagnosticError(
        "Не удалось прочитать привязку установки к профилю", "profile_binding_invalid",
        diagnostic_failure(error, "local_check_failed",
                           "Проверка не завершена; см. код ошибки и этап")["details"]);
  }
  if (!present) {
    if (!required) return;
    throw DiagnosticError("Отсутствует привязка установки к профилю", "profile_binding_missing");
  }
  if (!binding_matches(document, data_dir)) {
    throw DiagnosticError(
        "Привязка установки указывает на другой каталог данных или имеет неверный формат",
        "profile_binding_mismatch");
  }
}

}  // namespace lumaret
