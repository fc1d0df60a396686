#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/executables.h"
#include "core/files.h"
#include "core/updater_identity.h"
#include "core/versions.h"
#include "platform/held_file.h"
#include "portal/account.h"
#include "setup/setup.h"
#include "setup/state/catalog.h"

namespace lumaret {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kVersionFileLimit = 64;
constexpr std::uint64_t kFileHashLimit = 2147483648ULL;
// What an Electron runtime cannot do without; checked when no signed baseline is known.
constexpr std::array<const char*, 4> kRuntimeEssentials = {
    "icudtl.dat", "resources.pak", "v8_context_snapshot.bin", "locales/en-US.pak"};

// White space as the C locale defines it, whatever locale the process runs in.
bool c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The program directory's "version" file without trailing white space; empty when it is
// missing, unreadable or longer than 64 bytes.
std::string runtime_version(const fs::path& install_dir) {
  try {
    const fs::path file = install_dir / "version";
    if (!exists_regular(file)) return "";
    const std::vector<unsigned char> bytes = read_file(file, kVersionFileLimit);
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && c_space(text.back())) text.pop_back();
    return text;
  } catch (const std::exception&) {
    return "";
  }
}

// True when the runtime files of the program directory match the baseline manifest; false
// when no baseline is known and the essential files are merely present. Throws otherwise.
bool verify_runtime(const Setup& setup, const std::string& exe_arch) {
  const std::string token = setup.runtime_token();
  if (token.empty()) {
    for (const char* name : kRuntimeEssentials) {
      const fs::path file = setup.install_dir / name;
      regular(file);
      const std::optional<platform::FileIdentity> found = platform::identity(file);
      if (!found || found->size == 0) throw Error("Неполный Electron runtime");
    }
    return false;  // complete as far as can be seen, but not confirmed
  }
  const Manifest baseline = verify_signed_manifest(token, setup.trust_key_bytes, false);
  if (baseline.kind != "shell-runtime" || baseline.component != "shell" ||
      baseline.arch != exe_arch) {
    throw Error("Неверный baseline Electron");
  }
  std::size_t checked = 0;
  for (const auto& [name, info] : baseline.files) {
    if (name.starts_with("resources/app/")) continue;  // the shell's own files
    const auto [digest, size] = hash_file(setup.resolve("program/" + name), kFileHashLimit);
    if (digest != info.sha256 || size != info.size) throw Error("Отличается Electron runtime");
    ++checked;
  }
  if (checked == 0) throw Error("Пустой baseline Electron");
  return true;
}

// Accepts the catalog's current runtime package on `channel` as the installation's baseline
// when its "version" file is byte for byte the installed one.
bool try_baseline(Setup& setup, const std::string& channel) {
  try {
    auto [manifest, envelope] = setup.fetch("shell", "shell-runtime", "", channel);
    if (manifest.arch != executable_arch(setup.install_dir / "Lumaret.exe")) return false;
    const auto entry = manifest.files.find("version");
    if (entry == manifest.files.end()) return false;
    const auto [digest, size] = hash_file(setup.install_dir / "version", kVersionFileLimit);
    if (digest != entry->second.sha256 || size != entry->second.size) return false;
    setup.runtime_baseline = std::move(envelope);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Puts a value back when the scope ends, however it ends.
class RestoreOnExit {
 public:
  explicit RestoreOnExit(std::string& target) : target_(target), saved_(target) {}
  ~RestoreOnExit() { target_ = saved_; }
  RestoreOnExit(const RestoreOnExit&) = delete;
  RestoreOnExit& operator=(const RestoreOnExit&) = delete;

 private:
  std::string& target_;
  std::string saved_;
};

}  // namespace

Row Setup::runtime_status() const {
  Row row;
  row.component = "electron";
  row.status = "version_unknown";
  row.installed_version = runtime_version(install_dir);

  std::string exe_arch;
  try {
    exe_arch = executable_arch(install_dir / "Lumaret.exe");
  } catch (const std::exception&) {
    row.status = "damaged";
    row.integrity = "failed";
    return row;
  }
  if (!arch.empty() && arch != exe_arch) return row;

  try {
    if (!verify_runtime(*this, exe_arch)) return row;
  } catch (const std::exception&) {
    row.integrity = "failed";
    return row;
  }
  row.available_version = row.installed_version;
  row.status = "up_to_date";
  row.integrity = "verified";
  return row;
}

void Setup::discover_runtime_baseline() {
  if (!runtime_token().empty() || mode == "install") return;
  if (try_baseline(*this, channel)) return;
  if (channel == "testing") {
    try_baseline(*this, "stable");
    return;
  }
  const AccountSummary testing = check_account(data_dir, portal, "testing");
  if (testing.verification == "server_verified" && testing.channel_allowed) {
    try_baseline(*this, "testing");
  }
}

Row Setup::tool_status() {
  Row row;
  row.component = "updater";
  row.installed_version = kUpdaterVersion;
  row.channel = channel;
  if (trust_key_bytes.size() != 32) {
    row.detail = "нет доверенного ключа";
    return row;
  }

  const RestoreOnExit restore(arch);
  arch = kUpdaterArch;
  try {
    const Manifest manifest = fetch("updater", "updater", "", channel).first;
    row.available_version = manifest.version;
    const int cmp = compare_version(manifest.version, kUpdaterVersion);
    row.status = cmp > 0 ? "update" : cmp == 0 ? "up_to_date" : "newer_installed";
  } catch (const HttpStatusError& error) {
    row.http_status = error.status;
    row.detail = error.what();
    if (error.status == 404) {
      row.status = "unavailable";
      row.reason = "updater_not_published";
    } else if (error.status == 401) {
      row.status = "needs_login";
    } else if (error.status == 403) {
      row.status = "no_access";
    }
  } catch (const std::exception& error) {
    row.detail = shown_text(error, "Не удалось завершить проверку каталога");
  }
  return row;
}

}  // namespace lumaret
