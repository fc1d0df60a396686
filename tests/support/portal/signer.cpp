#include "support/portal/signer.h"

#include <stdexcept>

#include "core/crypto.h"
#include "core/text.h"
#include "core/versions.h"

namespace lumaret::test {
namespace {

std::vector<unsigned char> bytes_of(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

const char* const kStartupNames[] = {"main.js", "preload.cjs", "shell-modules.cjs",
                                     "module-runtime.cjs", "package.json"};

PackageFiles startup_files(const std::string& prefix) {
  PackageFiles files;
  for (const char* name : kStartupNames) files[prefix + name] = "// " + std::string(name) + "\n";
  files[prefix + "package.json"] = "{\"name\":\"lumaret\",\"version\":\"1.0.0\"}\n";
  return files;
}

}  // namespace

std::vector<unsigned char> signature_of(const std::string& bytes,
                                        const std::vector<unsigned char>& seed) {
  return ed25519_sign(seed, bytes_of(bytes));
}

std::string join_envelope(const std::string& document,
                          const std::vector<unsigned char>& signature) {
  return base64url_encode(document) + "." + base64url_encode(signature);
}

std::string envelope_from_bytes(const std::string& document,
                                const std::vector<unsigned char>& seed) {
  return join_envelope(document, signature_of(document, seed));
}

std::string envelope_from_json(const nlohmann::json& document,
                               const std::vector<unsigned char>& seed) {
  return envelope_from_bytes(document.dump(), seed);
}

PackageFiles package_files(const std::string& component, const std::string& kind,
                           const std::string& arch) {
  if (kind == "shell-payload") return startup_files("");
  if (kind == "shell-runtime") {
    PackageFiles files = startup_files("resources/app/");
    files["resources/app/assets/app.css"] = "body { margin: 0; }\n";
    files["locales/ru.pak"] = "ru locale\n";
    for (const char* name :
         {"Lumaret.exe", "icudtl.dat", "resources.pak", "v8_context_snapshot.bin"}) {
      files[name] = std::string(name) + " content\n";
    }
    return files;
  }
  if (kind == "updater") return {{"LumaretUpdater.exe", "updater executable\n"}};
  if (kind == "core") return {{core_name(component, arch), component + " core\n"}};
  throw std::invalid_argument("no default files for kind " + kind);
}

PackageFiles files_of(const PackageSpec& spec) {
  return spec.files.empty() ? package_files(spec.component, spec.kind, spec.arch) : spec.files;
}

nlohmann::json manifest_document(const PackageSpec& spec) {
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [name, content] : files_of(spec)) {
    files[name] = {{"sha256", sha256(content)}, {"size", content.size()}};
  }
  nlohmann::json document = {
      {"schema", 1},
      {"component", spec.component},
      {"version", spec.version},
      {"kind", spec.kind},
      {"channel", spec.channel},
      {"platform", "windows"},
      {"arch", spec.arch},
      {"sha256", sha256(spec.package)},
      {"size", spec.package.size()},
      {"published_at", spec.published_at},
      {"expires_at", now_epoch() + spec.expires_in},
      {"files", files},
  };
  if (!spec.url.empty()) document["url"] = spec.url;
  return document;
}

std::string envelope_for(const PackageSpec& spec, const std::vector<unsigned char>& seed) {
  return envelope_from_json(manifest_document(spec), seed);
}

}  // namespace lumaret::test
