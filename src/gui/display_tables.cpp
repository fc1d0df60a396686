#include "gui/display_tables.h"

#include <map>

namespace lumaret {
namespace {

const std::string& lookup(const std::map<std::string, std::string>& table, const std::string& key) {
  const auto found = table.find(key);
  return found == table.end() ? key : found->second;
}

}  // namespace

std::string state_name(const std::string& code) {
  static const std::map<std::string, std::string> kStates = {
      {"up_to_date", "Актуально"},
      {"update", "Есть обновление"},
      {"available", "Доступно"},
      {"not_installed", "Не установлено"},
      {"present", "Файлы найдены"},
      {"version_unknown", "Версия не подтверждена"},
      {"damaged", "Нужна починка"},
      {"blocked", "Заблокировано"},
      {"unavailable", "Нет пакета на сервере"},
      {"not_checked", "Не удалось проверить"},
      {"needs_login", "Требуется вход"},
      {"session_expired", "Сессия истекла"},
      {"no_access", "Нет доступа"},
      {"upgrade_required", "Нужна новая версия"},
      {"newer_installed", "Версия новее серверной"},
      {"downgrade_available", "Доступен переход на stable"},
  };
  return lookup(kStates, code);
}

std::string component_name(const std::string& id) {
  static const std::map<std::string, std::string> kComponents = {
      {"shell", "Оболочка"},    {"schedule", "Расписание"},       {"calendar", "Календарь"},
      {"electron", "Electron"}, {"updater", "Модуль обновлений"},
  };
  return lookup(kComponents, id);
}

}  // namespace lumaret
