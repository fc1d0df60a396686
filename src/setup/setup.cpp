#include "setup/setup.h"

#include <array>
#include <string_view>

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/settings_check.h"
#include "core/text.h"
#include "setup/layout.h"
#include "setup/receipts.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> accepted) {
  for (std::string_view candidate : accepted) {
    if (value == candidate) return true;
  }
  return false;
}

// Absolute and lexically normal. A trailing separator is dropped as well: it would leave an
// empty last component, and a base ending in one contains nothing but itself with the same
// separator, so every key and containment test on the directory would fail.
fs::path directory_form(const fs::path& directory) {
  fs::path result = fs::absolute(directory).lexically_normal();
  if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
  return result;
}

bool data_key(const std::string& rest) {
  return one_of(rest, {"runtime/current.json", "runtime/calendar/current.json",
                       "runtime/lumaret-updater/receipts.json"}) ||
         rest.starts_with("runtime/versions/") || rest.starts_with("runtime/calendar/versions/");
}

bool program_key(const std::string& rest) {
  return runtime_file(rest) || rest == "lumaret-install.json" || rest == "Lumaret.lnk" ||
         rest.starts_with("resources/app/shell-versions/");
}

}  // namespace

Setup::Setup(Config config, const std::string& trust_key_text)
    : install_dir(std::move(config.install_dir)),
      data_dir(std::move(config.data_dir)),
      mode(std::move(config.mode)),
      channel(std::move(config.channel)),
      arch(std::move(config.arch)),
      switch_stable(config.switch_stable),
      portal(build_settings().portal_origin) {
  if (!one_of(mode, {"update", "install", "repair", "diagnostics"})) {
    throw Error("Неверный режим установки");
  }
  if (!one_of(channel, {"stable", "testing"})) throw Error("Неверный канал");
  if (install_dir.empty() || data_dir.empty()) {
    throw Error("Выберите каталоги программы и данных");
  }
  install_dir = directory_form(install_dir);
  data_dir = directory_form(data_dir);
  no_links(install_dir);
  no_links(data_dir);
  if (within(install_dir, data_dir) || within(data_dir, install_dir)) {
    throw Error("Каталоги программы и данных должны быть отдельными");
  }
  if (!arch.empty() && !one_of(arch, {"amd64", "386", "arm64"})) {
    throw Error("Неподдерживаемая архитектура");
  }
  if (trust_key_text.empty()) return;
  trust_key_bytes = base64url_decode(trust_key_text);
  // 32 bytes are not enough: a point of small order would let any signature verify.
  if (trust_key_bytes.size() != 32 || !trust_key_problem(trust_key_text).empty()) {
    throw Error("Неверный доверенный ключ релиза");
  }
  load_receipts();
}

fs::path Setup::state(const std::string& name) const {
  if (!safe_name(name)) throw Error("Небезопасное имя состояния");
  return data_dir / "runtime" / "lumaret-updater" / p8(name);
}

std::vector<fs::path> Setup::start_paths() const {
  std::vector<fs::path> paths = {install_dir / "Lumaret.exe", install_dir / "Lumaret.lnk"};
  for (const char* core : {"schedule", "calendar"}) {
    try {
      const std::string path = val(parse_file(pointer(core)), "path");
      if (!path.empty()) paths.push_back(p8(path));
    } catch (const std::exception&) {
      // no pointer, or one that names no path: no core to start
    }
  }
  return paths;
}

fs::path Setup::pointer(const std::string& component) const {
  if (component == "shell") return install_dir / "resources" / "app" / "package.json";
  if (component == "schedule") return data_dir / "runtime" / "current.json";
  if (component == "calendar") return data_dir / "runtime" / "calendar" / "current.json";
  throw Error("Неизвестный компонент");
}

void Setup::validate_key(const std::string& key) const {
  if (!safe_name(key)) throw Error("Небезопасный путь транзакции");
  const std::size_t slash = key.find('/');
  if (slash == std::string::npos) throw Error("Неверный путь транзакции");
  const std::string root = key.substr(0, slash);
  const std::string rest = key.substr(slash + 1);
  if ((root == "data" && data_key(rest)) || (root == "program" && program_key(rest))) return;
  throw Error("Операция не может изменять пользовательские данные");
}

fs::path Setup::resolve(const std::string& key) const {
  validate_key(key);
  const std::size_t slash = key.find('/');
  const fs::path& base = key.substr(0, slash) == "data" ? data_dir : install_dir;
  fs::path result = base / p8(key.substr(slash + 1));
  no_links(result);
  return result;
}

std::string Setup::key_path(const fs::path& path) const {
  std::string key;
  if (within(data_dir, path)) {
    key = "data/" + relative_slashes(data_dir, path);
  } else if (within(install_dir, path)) {
    key = "program/" + relative_slashes(install_dir, path);
  } else {
    throw Error("Файл вне выбранной установки");
  }
  validate_key(key);
  return key;
}

}  // namespace lumaret
