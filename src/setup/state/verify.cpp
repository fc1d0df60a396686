#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "setup/layout.h"
#include "setup/receipts.h"
#include "setup/setup.h"

namespace lumaret {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::uint64_t kFileHashLimit = 2147483648ULL;
const char* const kLocalCheckCode = "local_check_failed";
const char* const kLocalCheckMessage = "Проверка не завершена; см. код ошибки и этап";

json failure_details(const std::exception& error) {
  return diagnostic_failure(error, kLocalCheckCode, kLocalCheckMessage)["details"];
}

json read_pointer_document(const fs::path& pointer) {
  try {
    return parse_file(pointer);
  } catch (const std::exception& error) {
    throw DiagnosticError("Не удалось прочитать указатель компонента", "pointer_read_failed",
                          failure_details(error));
  }
}

// "shell-versions/..." (at least one more byte) or "main.js", and a safe relative name.
bool shell_main_usable(const std::string& main) {
  return safe_name(main) &&
         (main == "main.js" || (main.size() >= 15 && main.starts_with("shell-versions/")));
}

bool shell_start_file(const std::string& name) {
  for (const char* start : kShellStartFiles) {
    if (name == start) return true;
  }
  return false;
}

// The path a map entry names, or an empty path when the map has none.
fs::path mapped(const std::map<std::string, std::string>& paths, const std::string& name) {
  const auto entry = paths.find(name);
  return entry == paths.end() ? fs::path() : p8(entry->second);
}

void verify_file(const std::string& name, const FileInfo& expected, const std::string& text) {
  if (text.empty()) {
    throw DiagnosticError("Нет пути для файла из подписанного состава", "file_mapping_missing",
                          {{"file", name}});
  }
  const fs::path path = p8(text);
  if (absent(path)) {
    throw DiagnosticError("Отсутствует файл из подписанного состава", "file_missing",
                          {{"file", name}});
  }
  std::pair<std::string, std::uint64_t> actual;
  try {
    regular(path);
    actual = hash_file(path, kFileHashLimit);
  } catch (const DiagnosticError&) {
    throw;
  } catch (const std::exception& error) {
    json details = failure_details(error);
    details["file"] = name;
    throw DiagnosticError("Не удалось безопасно прочитать файл", "file_unreadable_or_unsafe",
                          details);
  }
  const json details = {{"file", name},
                        {"expected_size", expected.size},
                        {"actual_size", actual.second},
                        {"expected_sha256", expected.sha256},
                        {"actual_sha256", actual.first}};
  if (actual.second != expected.size) {
    throw DiagnosticError("Размер файла не совпадает с манифестом", "file_size_mismatch", details);
  }
  if (actual.first != expected.sha256) {
    throw DiagnosticError("SHA-256 файла не совпадает с манифестом", "file_hash_mismatch", details);
  }
}

}  // namespace

std::map<std::string, std::string> Setup::active_paths(const std::string& component,
                                                       const Manifest& manifest) const {
  std::map<std::string, std::string> paths;
  const auto receipt = receipts.find(component);
  if (component != "calendar" && receipt != receipts.end()) {
    try {
      const Manifest stored = verify_signed_manifest(receipt->second.token, trust_key_bytes, false);
      if (stored.version == manifest.version && stored.kind == manifest.kind) {
        for (const auto& [name, key] : receipt->second.paths) paths[name] = path_utf8(resolve(key));
        return paths;
      }
    } catch (...) {
      throw DiagnosticError("Неверный путь сохранённой установки", "receipt_paths_invalid");
    }
  }
  const json pointer_document = read_pointer_document(pointer(component));
  if (component == "schedule" || component == "calendar") {
    const std::string name = core_name(component, manifest.arch);
    const fs::path target = p8(val(pointer_document, "path"));
    if (component == "calendar") {
      const fs::path base = data_dir / "runtime" / "calendar" / "versions";
      // A full path (drive or root included), exactly one version directory below the base,
      // and the core's own file name.
      if (!target.is_absolute() || !within(base, target) ||
          !same_path(target.parent_path().parent_path(), base) || target.filename() != p8(name)) {
        throw DiagnosticError("Указатель Календаря ведёт вне допустимого каталога ядра",
                              "core_target_mismatch");
      }
      no_links(target);
      const auto file = manifest.files.find(name);
      if (file == manifest.files.end() || val(pointer_document, "sha256") != file->second.sha256) {
        throw DiagnosticError("SHA-256 в указателе Календаря не совпадает с подписанным манифестом",
                              "pointer_hash_mismatch");
      }
    }
    paths[name] = path_utf8(target);
    return paths;
  }
  const std::string main = val(pointer_document, "main");
  if (!shell_main_usable(main)) {
    throw DiagnosticError("Недопустимый указатель запуска оболочки", "shell_pointer_invalid");
  }
  const fs::path root = install_dir / "resources" / "app" / p8(main).parent_path();
  const bool payload = manifest.kind == "shell-payload";
  for (const auto& [name, info] : manifest.files) {
    const std::string rest = name.starts_with("resources/app/") ? name.substr(14) : "";
    if (payload) {
      paths[name] = path_utf8(root / p8(name));
    } else if (shell_start_file(rest)) {
      paths[name] = path_utf8(root / p8(rest));
    } else {
      paths[name] = path_utf8(install_dir / p8(name));
    }
  }
  return paths;
}

void Setup::verify_active(const std::string& component, const Manifest& manifest) const {
  const std::map<std::string, std::string> paths = active_paths(component, manifest);
  if (paths.size() != manifest.files.size()) {
    throw DiagnosticError(
        "Неполный набор файлов", "file_set_mismatch",
        {{"expected_count", manifest.files.size()}, {"actual_count", paths.size()}});
  }
  for (const auto& [name, info] : manifest.files) {
    const auto entry = paths.find(name);
    verify_file(name, info, entry == paths.end() ? std::string() : entry->second);
  }
  const json pointer_document = read_pointer_document(pointer(component));
  const std::string version = val(pointer_document, "version");
  if (version != manifest.version) {
    throw DiagnosticError("Версия в указателе не совпадает с манифестом",
                          "pointer_version_mismatch",
                          {{"expected_version", diagnostic_version(manifest.version)},
                           {"actual_version", diagnostic_version(version)}});
  }
  if (component == "shell") {
    if (val(pointer_document, "name") != "lumaret-desktop") {
      throw DiagnosticError("Неверное имя оболочки в указателе", "shell_name_mismatch");
    }
    const bool runtime_package = manifest.kind == "shell-runtime";
    const std::string key = runtime_package ? "resources/app/main.js" : "main.js";
    const fs::path entry = install_dir / "resources" / "app" / p8(val(pointer_document, "main"));
    const fs::path named = mapped(paths, key);
    if (named.empty() || !same_path(named, entry)) {
      throw DiagnosticError("Указатель оболочки ведёт не на файл из манифеста",
                            "shell_target_mismatch", {{"file", key}});
    }
    bool required = runtime_package;
    const auto receipt = receipts.find("shell");
    if (receipt != receipts.end()) {
      if (receipt->second.profile_bound) required = true;
      try {
        if (verify_signed_manifest(receipt->second.token, trust_key_bytes, false).kind ==
            "shell-runtime") {
          required = true;
        }
      } catch (const std::exception&) {
        // A receipt that no longer verifies adds no requirement of its own.
      }
    }
    verify_profile_binding(required);
    return;
  }
  const std::string name = core_name(component, manifest.arch);
  const fs::path named = mapped(paths, name);
  if (named.empty() || !same_path(named, p8(val(pointer_document, "path")))) {
    throw DiagnosticError("Указатель ядра ведёт не на файл из манифеста", "core_target_mismatch",
                          {{"file", name}});
  }
}

bool Setup::verified_installed(const std::string& component, const Installed& installed) const {
  if (installed.state != "present") return false;
  const auto receipt = receipts.find(component);
  if (receipt == receipts.end()) return false;
  try {
    const Manifest manifest = verify_signed_manifest(receipt->second.token, trust_key_bytes, false);
    if (manifest.version != installed.version || manifest.arch != arch) return false;
    verify_active(component, manifest);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace lumaret
