#include "core/manifest.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <type_traits>
#include <utility>

#include "core/crypto.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/versions.h"

namespace lumaret {
namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxPackageSize = 1073741824;  // 1 GiB
constexpr std::size_t kMaxFiles = 10000;
constexpr std::uint64_t kMaxContentSize = 2147483648;  // 2 GiB, per file and in total
constexpr std::size_t kMaxEnvelope = 16777216;         // 16 MiB
constexpr std::int64_t kMaxLinkLifetime = 86400;       // one day
constexpr std::size_t kTrustKeySize = 32;

// The shell's start-up files, in the order their presence is checked.
constexpr const char* kStartupNames[] = {"main.js", "preload.cjs", "shell-modules.cjs",
                                         "module-runtime.cjs", "package.json"};
constexpr const char* kRuntimePrefix = "resources/app/";
constexpr const char* kRuntimeCoreFiles[] = {"Lumaret.exe", "icudtl.dat", "resources.pak",
                                             "v8_context_snapshot.bin"};

const char* const kFormatInvalid = "Неверный формат подписанного манифеста";

void require(bool ok, const char* message) {
  if (!ok) throw Error(message);
}

bool one_of(const std::string& value, std::initializer_list<const char*> options) {
  return std::any_of(options.begin(), options.end(),
                     [&](const char* option) { return value == option; });
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A JSON number as T, only when it is a whole number that T holds exactly: a truncated or
// wrapped value would let a document say one thing and mean another.
template <class T>
T whole(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (std::in_range<T>(v)) return static_cast<T>(v);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (std::in_range<T>(v)) return static_cast<T>(v);
  } else if (value.is_number_float()) {
    const double v = value.get<double>();
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double low = std::is_signed_v<T> ? -limit : 0.0;
    if (std::isfinite(v) && std::trunc(v) == v && v >= low && v < limit) {
      return static_cast<T>(v);
    }
  }
  throw Error(kFormatInvalid);
}

// Reads the members with checked access; any JSON library failure becomes the format error.
Manifest read_document(const json& document) {
  try {
    Manifest m;
    m.schema = whole<int>(document.at("schema"));
    m.component = document.at("component").get<std::string>();
    m.version = document.at("version").get<std::string>();
    m.kind = document.at("kind").get<std::string>();
    m.channel = document.at("channel").get<std::string>();
    m.platform = document.at("platform").get<std::string>();
    m.arch = document.at("arch").get<std::string>();
    m.sha256 = document.at("sha256").get<std::string>();
    m.size = whole<std::uint64_t>(document.at("size"));
    m.published_at = document.at("published_at").get<std::string>();
    if (document.contains("url")) m.url = document.at("url").get<std::string>();
    if (document.contains("expires_at")) {
      m.expires_at = whole<std::int64_t>(document.at("expires_at"));
    }
    const json& files = document.at("files");
    require(files.is_object(), kFormatInvalid);
    for (const auto& [name, info] : files.items()) {
      m.files[name] =
          FileInfo{info.at("sha256").get<std::string>(), whole<std::uint64_t>(info.at("size"))};
    }
    return m;
  } catch (const json::exception&) {
    throw Error(kFormatInvalid);
  }
}

void check_contract(const Manifest& m) {
  require(m.schema == 1 && m.platform == "windows" && one_of(m.channel, {"stable", "testing"}) &&
              one_of(m.arch, {"amd64", "386", "arm64"}) && valid_digest(m.sha256) && m.size >= 1 &&
              m.size <= kMaxPackageSize,
          "Неверный контракт пакета");
}

void check_published_at(const Manifest& m) {
  require(parse_rfc3339(m.published_at) != 0, "Не указана дата публикации");
}

void check_component_and_kind(const Manifest& m) {
  if (m.component == "shell") {
    require(std::count(m.version.begin(), m.version.end(), '.') == 2 &&
                one_of(m.kind, {"shell-payload", "shell-runtime"}),
            "Неверный пакет оболочки");
  } else if (m.component == "updater") {
    require(m.kind == "updater", "Неверный тип обновлятора");
  } else {
    require(one_of(m.component, {"schedule", "calendar"}) && m.kind == "core",
            "Неверный компонент пакета");
  }
}

bool startup_name(const std::string& name) {
  return std::any_of(std::begin(kStartupNames), std::end(kStartupNames),
                     [&](const char* startup) { return name == startup; });
}

// What the package's kind allows a file to be.
void check_file_for_kind(const Manifest& m, const std::string& name, const FileInfo& info) {
  if (m.kind == "updater") {
    require(name == "LumaretUpdater.exe" && info.size > 0, "Неверный состав обновлятора");
  } else if (m.kind == "core") {
    require(name == core_name(m.component, m.arch), "Лишний файл ядра");
  } else if (m.kind == "shell-payload") {
    require(startup_name(name), "Лишний файл оболочки");
  } else if (m.kind == "shell-runtime") {
    require(runtime_file(name), "Лишний файл runtime");
  }
}

// The names of a package as Windows finds them, files and the directories above them alike: a
// key stands for one file, or for one directory spelt one way. A file "assets/app" and a
// directory "assets/App" cannot both be made, and neither can one directory in two spellings
// whose files would then land in one.
class WindowsNames {
 public:
  // False when `name` or a directory above it clashes with a name added before.
  bool add_file(const std::string& name) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      const std::string directory = name.substr(0, slash);
      const auto [known, added] = names_.try_emplace(windows_name_key(directory), directory, true);
      if (!added && (!known->second.directory || known->second.spelling != directory)) {
        return false;
      }
    }
    return names_.try_emplace(windows_name_key(name), name, false).second;
  }

 private:
  struct Entry {
    Entry(std::string spelling, bool directory)
        : spelling(std::move(spelling)), directory(directory) {}
    std::string spelling;
    bool directory;
  };
  std::map<std::u16string, Entry> names_;
};

void check_files(const Manifest& m) {
  require(!m.files.empty() && m.files.size() <= kMaxFiles, "Недопустимое число файлов");
  std::uint64_t total = 0;
  WindowsNames seen;
  for (const auto& [name, info] : m.files) {
    // Both operands are at most 2 GiB here, so the sum cannot overflow.
    require(safe_name(name) && valid_digest(info.sha256) && info.size <= kMaxContentSize &&
                total + info.size <= kMaxContentSize,
            "Небезопасный файл пакета");
    require(seen.add_file(name), "Конфликт имён файлов Windows");
    check_file_for_kind(m, name, info);
    total += info.size;
  }
}

void check_shell_set(const Manifest& m) {
  const std::string prefix = m.kind == "shell-runtime" ? kRuntimePrefix : "";
  for (const char* startup : kStartupNames) {
    const auto found = m.files.find(prefix + startup);
    require(found != m.files.end() && found->second.size > 0, "Неполный комплект оболочки");
  }
}

void check_runtime_set(const Manifest& m) {
  const auto any_under = [&](const std::string& prefix) {
    return std::any_of(m.files.begin(), m.files.end(),
                       [&](const auto& file) { return starts_with(file.first, prefix); });
  };
  const bool core_present = std::all_of(std::begin(kRuntimeCoreFiles), std::end(kRuntimeCoreFiles),
                                        [&](const char* name) { return m.files.count(name) == 1; });
  require(
      any_under(std::string(kRuntimePrefix) + "assets/") && any_under("locales/") && core_present,
      "Неполный Electron runtime");
}

}  // namespace

Manifest parse_manifest(const nlohmann::json& document) {
  Manifest manifest = read_document(document);
  validate_manifest(manifest);
  return manifest;
}

void validate_manifest(const Manifest& manifest) {
  check_contract(manifest);
  compare_version(manifest.version, manifest.version);
  check_published_at(manifest);
  check_component_and_kind(manifest);
  check_files(manifest);
  if (manifest.component == "shell") check_shell_set(manifest);
  if (manifest.kind == "shell-runtime") check_runtime_set(manifest);
}

Manifest verify_signed_manifest(const std::string& envelope,
                                const std::vector<unsigned char>& trust_key, bool check_expiry) {
  if (trust_key.size() != kTrustKeySize) {
    throw DiagnosticError("В сборке отсутствует доверенный открытый ключ обновлений",
                          "trust_key_missing");
  }
  if (envelope.size() > kMaxEnvelope || std::count(envelope.begin(), envelope.end(), '.') != 1) {
    throw DiagnosticError("Неверный подписанный пакет", "signed_package_invalid");
  }
  const std::size_t dot = envelope.find('.');
  const std::vector<unsigned char> document = base64url_decode(envelope.substr(0, dot));
  const std::vector<unsigned char> signature = base64url_decode(envelope.substr(dot + 1));
  if (!ed25519_verify(trust_key, document, signature)) {
    throw DiagnosticError("Подпись манифеста недействительна", "manifest_signature_invalid");
  }
  json parsed;
  try {
    parsed = read_signed_json(document);
  } catch (const json::exception&) {
    throw DiagnosticError("Манифест не является JSON", "manifest_json_invalid");
  }
  Manifest manifest = parse_manifest(parsed);
  if (check_expiry) {
    const std::int64_t now = now_epoch();
    if (manifest.expires_at <= now || manifest.expires_at > now + kMaxLinkLifetime) {
      throw DiagnosticError("Срок действия ссылки истёк; проверьте обновления снова",
                            "manifest_expired");
    }
  }
  return manifest;
}

}  // namespace lumaret
