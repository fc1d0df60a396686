#include <algorithm>
#include <array>
#include <optional>

#include "core/directories.h"
#include "core/errors.h"
#include "core/executables.h"
#include "core/files.h"
#include "core/json.h"
#include "core/manifest.h"
#include "core/versions.h"
#include "setup/layout.h"
#include "setup/receipts.h"
#include "setup/setup.h"
#include "setup/state/preparation.h"

namespace lumaret {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::uint64_t kPointerLimit = 1048576;

// Takes the pointer's version text, then validates it. An invalid text stays in the result
// (reports pass it through `diagnostic_version`), so the receipt's version does not replace
// it.
void take_version(const std::string& version, Installed& result) {
  result.version = version;
  compare_version(version, version);
}

bool shell_main_acceptable(const std::string& main) {
  return main == "main.js" || (main.size() >= 15 && main.starts_with("shell-versions/") &&
                               main.ends_with("/main.js") && safe_name(main));
}

// Something other than "not found" at the path: a file, a directory, a link, or an entry whose
// status cannot be read. Such an entry in place of a pointer is a damaged pointer.
bool something_at(const fs::path& path) { return !absent(path); }

DiagnosticError pointer_missing() {
  return DiagnosticError("Отсутствует указатель установленного компонента", "pointer_missing");
}

}  // namespace

Installed Setup::installed(const std::string& component) const {
  Installed result;
  const fs::path file = pointer(component);
  try {
    if (exists_regular(file)) {
      read_pointer(component, result);
    } else if (component == "calendar") {
      if (absent(file.parent_path())) return result;
      if (receipts.count(component) > 0) result.state = "damaged";
      throw pointer_missing();
    } else if (component == "schedule") {
      detect_schedule_core(result);
    } else {
      throw pointer_missing();
    }
  } catch (const std::exception& error) {
    result.pointer_diagnostic = diagnostic_failure(
        error, "pointer_invalid", "Не удалось прочитать или проверить указатель компонента");
    if (!result.pointer_bytes.empty() || something_at(file)) result.state = "damaged";
  }
  const auto receipt = receipts.find(component);
  if (result.version.empty() && receipt != receipts.end()) {
    const Manifest manifest = verify_signed_manifest(receipt->second.token, trust_key_bytes, false);
    result.version = manifest.version;
    result.arch = manifest.arch;
  }
  return result;
}

void Setup::read_pointer(const std::string& component, Installed& result) const {
  const fs::path file = pointer(component);
  result.pointer_bytes = read_file(file, kPointerLimit);
  const json document = read_json(result.pointer_bytes);
  if (component == "shell") {
    if (val(document, "name") != "lumaret-desktop") {
      throw DiagnosticError("Неверное имя оболочки в указателе", "shell_name_mismatch");
    }
    take_version(val(document, "version"), result);
    result.arch = executable_arch(install_dir / "Lumaret.exe");
    const std::string main = val(document, "main");
    if (!shell_main_acceptable(main)) {
      throw DiagnosticError("Недопустимый указатель запуска оболочки", "shell_pointer_invalid");
    }
    const fs::path start = install_dir / "resources" / "app" / p8(main).parent_path();
    result.state = "present";
    for (const char* name : kShellStartFiles) {
      if (!exists_regular(start / name)) {
        throw DiagnosticError("Отсутствует файл оболочки", "file_missing", {{"file", name}});
      }
    }
    return;
  }
  take_version(val(document, "version"), result);
  const fs::path target = p8(val(document, "path"));
  if (component == "calendar") {
    if (!within(data_dir / "runtime" / "calendar" / "versions", target)) {
      throw Error("Ядро не в каталоге версий");
    }
    result.arch = executable_arch(target);
  } else if (val(document, "source") == "detected_binary" && receipts.count("schedule") == 0) {
    const CoreIdentity identity = inspect_core(target, "schedule");
    if (identity.version != result.version) {
      throw DiagnosticError("Версия в указателе отличается от версии бинарника",
                            "pointer_version_mismatch");
    }
    result.arch = identity.arch;
    result.binary_path = target;
  } else {
    result.arch = executable_arch(target);
  }
  result.state = "present";
}

namespace {

using Detected = std::optional<std::pair<fs::path, CoreIdentity>>;

// The first schedule core of another installer beside the shell that passes its self-test.
// A candidate that is missing, unsafe or fails its self-test only moves the search on.
Detected backend_beside_shell(const fs::path& install_dir) {
  static constexpr std::array<const char*, 4> kNames = {"halvarde-backend.exe",
                                                        "lumaret-desktop-backend.exe",
                                                        "lumaret-backend.exe", "halvarde-core.exe"};
  const std::array<fs::path, 3> directories = {install_dir / "resources" / "backend",
                                               install_dir / "resources" / "app" / "backend",
                                               install_dir / "backend"};
  for (const fs::path& directory : directories) {
    for (const char* name : kNames) {
      try {
        const fs::path candidate = directory / name;
        if (exists_regular(candidate))
          return Detected({candidate, inspect_core(candidate, "schedule")});
      } catch (const std::exception&) {
      }
    }
  }
  return std::nullopt;
}

// The greatest schedule core in the data directory's "runtime/versions"; among equal versions
// the first in name order. A directory that a transaction's preparation record names
// holds a staged core, not an installed one, and is passed over. Exceptions end the search: a
// link or an unreadable entry there is damage to report, not a candidate to skip.
Detected greatest_installed_version(const fs::path& data_dir, const std::vector<fs::path>& staged) {
  Detected chosen;
  const fs::path versions = data_dir / "runtime" / "versions";
  for (const fs::path& entry : directory_entries(versions)) {
    const std::optional<platform::Attributes> attributes = platform::attributes(entry);
    if (attributes && attributes->reparse_point) no_links(entry);  // refuses the link
    if (!attributes || !attributes->directory) continue;
    if (std::any_of(staged.begin(), staged.end(),
                    [&](const fs::path& directory) { return same_path(directory, entry); })) {
      continue;
    }
    const fs::path candidate = entry / "halvarde-core.exe";
    if (!exists_regular(candidate)) continue;
    CoreIdentity identity = inspect_core(candidate, "schedule");
    if (!chosen || compare_version(identity.version, chosen->second.version) > 0) {
      chosen.emplace(candidate, std::move(identity));
    }
  }
  return chosen;
}

}  // namespace

void Setup::detect_schedule_core(Installed& result) const {
  Detected chosen = backend_beside_shell(install_dir);
  if (!chosen) chosen = greatest_installed_version(data_dir, staged_directories(*this));
  if (!chosen) throw pointer_missing();
  result.binary_path = chosen->first;
  result.version = chosen->second.version;
  result.arch = chosen->second.arch;
  result.state = "present";
}

void Setup::derive_arch() {
  std::string found;
  for (const char* component : kManagedComponents) {
    const std::string reported = installed(component).arch;
    if (reported.empty()) continue;
    if (found.empty()) {
      found = reported;
    } else if (reported != found) {
      throw DiagnosticError(
          "Архитектуры установленных компонентов различаются", "component_arch_mismatch",
          {{"component", component}, {"expected_arch", found}, {"actual_arch", reported}});
    }
  }
  if (!found.empty()) {
    if (!arch.empty() && arch != found) {
      throw DiagnosticError("Выбранная архитектура не совпадает с установкой",
                            "selected_arch_mismatch",
                            {{"expected_arch", found}, {"selected_arch", arch}});
    }
    arch = found;
  }
  if (arch.empty()) arch = "amd64";
}

}  // namespace lumaret
