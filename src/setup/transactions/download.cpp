#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/executables.h"
#include "core/extract.h"
#include "core/files.h"
#include "core/manifest.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/run_permission.h"
#include "portal/http.h"
#include "portal/session.h"
#include "portal/signing.h"
#include "setup/layout.h"
#include "setup/receipts.h"
#include "setup/setup.h"
#include "setup/transactions/transaction.h"

namespace lumaret {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr long kDownloadTimeout = 1800;

// The shell's "package.json" must describe this very package, start at "main.js" and, for a
// clean installation, declare that it lets the installer choose the data directory.
void check_shell(const Setup& setup, const Manifest& manifest, const fs::path& extracted) {
  const bool runtime = manifest.kind == "shell-runtime";
  const std::string prefix = runtime ? "resources/app/" : "";
  const json description = parse_file(extracted / p8(prefix + "package.json"));
  if (val(description, "name") != "lumaret-desktop" || val(description, "main") != "main.js" ||
      val(description, "version") != manifest.version) {
    throw Error("Неверный пакет оболочки");
  }
  if (setup.mode == "install") {
    const auto& members = description.get_ref<const json::object_t&>();
    // A number equal to 1 only: not the text "1", not true, not 1.9 cut down to 1.
    const auto schema = members.find("lumaretSetupSchema");
    if (schema == members.end() || !schema->second.is_number() || schema->second != 1) {
      throw Error("Пакет не поддерживает выбор каталога данных");
    }
  }
  if (!runtime) return;
  for (const auto& entry : manifest.files) {
    const std::string& name = entry.first;
    if (lower(name).ends_with(".exe")) verify_pe(extracted / p8(name), manifest.arch);
  }
}

void check_core(const std::string& component, const Manifest& manifest, const fs::path& extracted) {
  const fs::path core = extracted / p8(core_name(component, manifest.arch));
  // The extracted core matches its signed digest; only now may it be started.
  regular(core);
  if (!platform::allow_running(core)) {
    throw Error(error_code("Не удалось подготовить ядро к запуску"));
  }
  verify_candidate(core, manifest.version, manifest.arch, component);
}

}  // namespace

fs::path extraction_directory(const fs::path& work_area, const std::string& component) {
  return work_area / p8(component);
}

void send_progress(const ProgressFn& progress, const std::string& text) {
  if (progress) progress(text);
}

fs::path download_package(const Setup& setup, const Row& row, const fs::path& work_area,
                          const ProgressFn& progress, const ByteProgressFn& bytes) {
  send_progress(progress, "Загрузка: " + row.component);
  // The envelope is verified once more, now with the expiry that guards the download itself,
  // and must still be the package the user saw in the check.
  const Manifest manifest =
      verify_signed_manifest(row.signed_manifest, setup.trust_key_bytes, true);
  if (manifest.sha256 != row.manifest.sha256 || manifest.component != row.component) {
    throw Error("План обновления изменился");
  }
  const std::string& address = row.manifest.url;
  Headers headers;
  if (setup.channel == "testing" || row.component == "calendar") {
    headers = sign_request(read_session(setup.data_dir / "account"), address);
  }
  const fs::path zip = work_area / p8(row.component + ".zip");
  setup.portal.download(address, zip, manifest.size, headers, kDownloadTimeout, bytes);

  send_progress(progress, "Проверка: " + row.component);
  const fs::path extracted = extraction_directory(work_area, row.component);
  extract_zip(zip, extracted, manifest, bytes);
  if (row.component == "shell") {
    check_shell(setup, manifest, extracted);
  } else {
    check_core(row.component, manifest, extracted);
  }
  return extracted;
}

}  // namespace lumaret
