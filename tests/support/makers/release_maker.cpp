#include "support/makers/release_maker.h"

#include <nlohmann/json.hpp>

#include "core/versions.h"
#include "support/makers/pe_maker.h"
#include "support/platform/temp_dir.h"
#include "support/processes/fake_core.h"

namespace lumaret::test {
namespace {

constexpr const char* kStartFiles[] = {"main.js", "preload.cjs", "shell-modules.cjs",
                                       "module-runtime.cjs"};

std::string kind_of(const Release& release) {
  if (!release.kind.empty()) return release.kind;
  return release.component == "shell" ? "shell-payload" : "core";
}

PackageFiles start_files(const std::string& prefix, const Release& release) {
  PackageFiles files;
  for (const char* name : kStartFiles) {
    files[prefix + name] = "// " + std::string(name) + " of the shell " + release.version + "\n";
  }
  files[prefix + "package.json"] = shell_description(release.version, release.setup_schema);
  return files;
}

PackageFiles runtime_files(const Release& release) {
  PackageFiles files = start_files("resources/app/", release);
  PeHeader header;
  header.machine = machine_for(release.arch);
  const std::vector<unsigned char> executable = pe_bytes(header);
  files["Lumaret.exe"] = std::string(executable.begin(), executable.end());
  files["icudtl.dat"] = "icu data " + release.version + "\n";
  files["resources.pak"] = "resources " + release.version + "\n";
  files["v8_context_snapshot.bin"] = "snapshot " + release.version + "\n";
  files["version"] = release.version + "\n";
  files["locales/ru.pak"] = "ru locale " + release.version + "\n";
  files["resources/app/assets/app.css"] = "body { margin: 0; } /* " + release.version + " */\n";
  return files;
}

std::string core_file(const Release& release) {
  FakeCore core;
  core.pe_arch = release.arch;
  core.version = release.reported_version.value_or(release.version);
  core.arch = release.arch;
  if (release.component == "calendar") core.module_id = "calendar";
  const TempDir dir;
  return read_text(write_fake_core(dir / "core.exe", core));
}

}  // namespace

std::string shell_description(const std::string& version, std::optional<int> setup_schema) {
  nlohmann::json description = {
      {"name", "lumaret-desktop"}, {"version", version}, {"main", "main.js"}};
  if (setup_schema) description["lumaretSetupSchema"] = *setup_schema;
  return description.dump(2) + "\n";
}

PackageFiles release_files(const Release& release) {
  const std::string kind = kind_of(release);
  if (kind == "shell-payload") return start_files("", release);
  if (kind == "shell-runtime") return runtime_files(release);
  return {{core_name(release.component, release.arch), core_file(release)}};
}

publish::PackageSpec release_spec(const Release& release) {
  publish::PackageSpec spec;
  spec.component = release.component;
  spec.kind = kind_of(release);
  spec.version = release.version;
  spec.channel = release.channel;
  spec.arch = release.arch;
  spec.files = release_files(release);
  return spec;
}

}  // namespace lumaret::test
