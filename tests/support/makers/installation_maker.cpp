#include "support/makers/installation_maker.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "support/makers/pe_maker.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/signer.h"
#include "support/processes/fake_core.h"

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::array<const char*, 5> kStartFiles = {"main.js", "preload.cjs", "shell-modules.cjs",
                                                    "module-runtime.cjs", "package.json"};

// The shell's own package description, as the packages carry it and the pointer repeats it.
std::string package_json(const std::string& version, const std::string& main) {
  return json{{"name", "lumaret-desktop"}, {"version", version}, {"main", main}}.dump(2) + "\n";
}

PackageFiles start_files(const std::string& prefix, const std::string& version) {
  PackageFiles files;
  for (const char* name : kStartFiles) {
    files[prefix + name] = "// " + std::string(name) + " of the shell " + version + "\n";
  }
  files[prefix + "package.json"] = package_json(version, "main.js");
  return files;
}

PackageFiles runtime_files(const std::string& version, const std::string& arch) {
  PackageFiles files = start_files("resources/app/", version);
  PeHeader header;
  header.machine = machine_for(arch);
  const std::vector<unsigned char> executable = pe_bytes(header);
  files["Lumaret.exe"] = std::string(executable.begin(), executable.end());
  files["icudtl.dat"] = "icu data\n";
  files["resources.pak"] = "resources\n";
  files["v8_context_snapshot.bin"] = "snapshot\n";
  files["version"] = version + "\n";
  files["locales/ru.pak"] = "ru locale\n";
  files["resources/app/assets/app.css"] = "body { margin: 0; }\n";
  return files;
}

PackageSpec package_spec(const std::string& component, const std::string& kind,
                         const std::string& version, const InstallationSpec& installation,
                         PackageFiles files) {
  PackageSpec spec;
  spec.component = component;
  spec.kind = kind;
  spec.version = version;
  spec.channel = installation.channel;
  spec.arch = installation.arch;
  spec.files = std::move(files);
  return spec;
}

std::string key_of(const std::string& root, const fs::path& base, const fs::path& path) {
  return root + "/" + generic_utf8(path.lexically_relative(base));
}

std::string pointer_text(const json& pointer) { return pointer.dump(2); }

}  // namespace

std::string binding_text(const fs::path& data_dir) {
  return json{{"schema", 1}, {"data_dir", path_utf8(data_dir)}}.dump();
}

Installation::Installation(const fs::path& root, const InstallationSpec& spec)
    : root(root), install_dir(root / "program"), data_dir(root / "data") {
  fs::create_directories(install_dir);
  fs::create_directories(data_dir);
  const fs::path shell_versions = install_dir / "resources" / "app" / "shell-versions";
  json receipts = json::object();

  // One shell package as its transaction stages it: start-up files in a fresh version
  // directory, the other (runtime) files over their targets, the pointer naming the new main.
  const auto stage_shell = [&](const std::string& kind, const std::string& version) {
    const bool runtime = kind == "shell-runtime";
    PackageFiles files = runtime ? runtime_files(version, spec.arch) : start_files("", version);
    if (runtime) {
      for (const auto& [file, content] : spec.shell->runtime_extras) files[file] = content;
    }
    const std::string envelope = envelope_for(package_spec("shell", kind, version, spec, files));
    const std::string name = version + "-setup." + random_hex(16);
    const std::string prefix = runtime ? "resources/app/" : "";
    std::map<std::string, std::string> paths;
    for (const auto& [file, content] : files) {
      const bool start = !runtime || (file.starts_with(prefix) &&
                                      std::find(kStartFiles.begin(), kStartFiles.end(),
                                                file.substr(prefix.size())) != kStartFiles.end());
      const fs::path target =
          start ? shell_versions / name / file.substr(prefix.size()) : install_dir / file;
      write_atomic(target, content);
      paths[file] = key_of("program", install_dir, target);
    }
    write_atomic(install_dir / "resources" / "app" / "package.json",
                 package_json(version, "shell-versions/" + name + "/main.js"));
    envelopes_[runtime ? "runtime" : "shell"] = envelope;
    return paths;
  };

  if (spec.shell) {
    const ShellInstall& shell = *spec.shell;
    const bool payload = shell.kind == "shell-payload";
    std::map<std::string, std::string> paths =
        stage_shell("shell-runtime", payload ? shell.runtime_version : shell.version);
    if (payload) {
      paths = stage_shell("shell-payload", shell.version);
    } else {
      envelopes_["shell"] = envelopes_["runtime"];
    }
    paths_["shell"] = paths;
    receipts["shell"] = {{"token", envelopes_["shell"]},
                         {"runtime_token", envelopes_["runtime"]},
                         {"paths", paths},
                         {"profile_bound", true}};
  }

  // A core in a fresh "setup-<version>-<16 hex>" directory; returns the pointer document.
  const auto stage_core = [&](const std::string& component, const std::string& version,
                              const fs::path& versions) {
    const fs::path core =
        versions / ("setup-" + version + "-" + random_hex(8)) / core_name(component, spec.arch);
    fs::create_directories(core.parent_path());
    FakeCore fake;
    fake.pe_arch = spec.arch;
    fake.version = version;
    fake.arch = spec.arch;
    if (component == "calendar") fake.module_id = "calendar";
    write_fake_core(core, fake);
    const std::string content = read_text(core);
    const std::string envelope = envelope_for(package_spec(
        component, "core", version, spec, {{core_name(component, spec.arch), content}}));
    envelopes_[component] = envelope;
    paths_[component] = {{core_name(component, spec.arch), key_of("data", data_dir, core)}};
    receipts[component] = {{"token", envelope},
                           {"runtime_token", ""},
                           {"paths", paths_[component]},
                           {"profile_bound", false}};
    return json{{"version", version},
                {"path", path_utf8(core)},
                {"sha256", sha256(content)},
                {"updated_at", format_rfc3339(now_epoch())}};
  };

  if (spec.schedule) {
    const json pointer =
        stage_core("schedule", spec.schedule->version, data_dir / "runtime" / "versions");
    write_atomic(this->pointer("schedule"), pointer_text(pointer));
  }
  if (spec.calendar) {
    const fs::path versions = data_dir / "runtime" / "calendar" / "versions";
    json previous;
    if (spec.calendar->previous_version) {
      previous = stage_core("calendar", *spec.calendar->previous_version, versions);
    }
    json pointer = stage_core("calendar", spec.calendar->version, versions);
    if (!previous.is_null()) {
      pointer["previous_version"] = previous["version"];
      pointer["previous_path"] = previous["path"];
      pointer["previous_sha256"] = previous["sha256"];
    }
    write_atomic(this->pointer("calendar"), pointer_text(pointer));
  }
  if (!receipts.empty()) write_atomic(receipts_file(), receipts.dump());
  if (spec.binding) write_atomic(binding_file(), binding_text(data_dir));
}

Config config_for(const fs::path& install_dir, const fs::path& data_dir, const std::string& mode,
                  const std::string& channel, bool switch_stable) {
  Config result;
  result.install_dir = install_dir;
  result.data_dir = data_dir;
  result.mode = mode;
  result.channel = channel;
  result.switch_stable = switch_stable;
  return result;
}

Config Installation::config(const std::string& mode) const {
  return config_for(install_dir, data_dir, mode);
}

const std::string& Installation::envelope(const std::string& component) const {
  const auto found = envelopes_.find(component);
  if (found == envelopes_.end()) throw std::invalid_argument("not installed: " + component);
  return found->second;
}

Manifest Installation::manifest(const std::string& component) const {
  return verify_signed_manifest(envelope(component), dev_release_public(), false);
}

fs::path Installation::file(const std::string& component, const std::string& name) const {
  const std::string& key = paths_.at(component).at(name);
  const std::size_t slash = key.find('/');
  return (key.substr(0, slash) == "data" ? data_dir : install_dir) / key.substr(slash + 1);
}

fs::path Installation::pointer(const std::string& component) const {
  if (component == "shell") return install_dir / "resources" / "app" / "package.json";
  if (component == "schedule") return data_dir / "runtime" / "current.json";
  if (component == "calendar") return data_dir / "runtime" / "calendar" / "current.json";
  throw std::invalid_argument("no pointer for " + component);
}

fs::path Installation::receipts_file() const {
  return data_dir / "runtime" / "lumaret-updater" / "receipts.json";
}

fs::path Installation::binding_file() const { return install_dir / "lumaret-install.json"; }

void Installation::change_file(const std::string& component, const std::string& name) const {
  const fs::path path = file(component, name);
  std::string content = read_text(path);
  content.back() = static_cast<char>(content.back() ^ 0x01);
  write_atomic(path, content);
}

void Installation::grow_file(const std::string& component, const std::string& name) const {
  const fs::path path = file(component, name);
  write_atomic(path, read_text(path) + "x");
}

void Installation::remove_file(const std::string& component, const std::string& name) const {
  fs::remove(file(component, name));
}

void Installation::link_file(const std::string& component, const std::string& name) const {
  const fs::path path = file(component, name);
  const fs::path copy = root / "link-targets" / random_hex(8) / path.filename();
  write_atomic(copy, read_text(path));
  fs::remove(path);
  fs::create_symlink(copy, path);
}

void Installation::edit_pointer(const std::string& component,
                                const std::function<void(json&)>& edit) const {
  json document = json::parse(read_text(pointer(component)));
  edit(document);
  write_pointer(component, component == "shell" ? document.dump(2) + "\n" : document.dump(2));
}

void Installation::write_pointer(const std::string& component, const std::string& text) const {
  write_atomic(pointer(component), text);
}

void Installation::remove_pointer(const std::string& component) const {
  fs::remove(pointer(component));
}

void Installation::edit_receipts(const std::function<void(json&)>& edit) const {
  json document = json::parse(read_text(receipts_file()));
  edit(document);
  write_receipts(document.dump());
}

void Installation::write_receipts(const std::string& text) const {
  write_atomic(receipts_file(), text);
}

void Installation::foreign_receipt(const std::string& component, const std::string& other) const {
  const std::string token = envelope(other);
  edit_receipts([&](json& receipts) { receipts.at(component)["token"] = token; });
}

void Installation::foreign_binding() const { write_binding(binding_text(root / "other-data")); }

void Installation::write_binding(const std::string& text) const {
  write_atomic(binding_file(), text);
}

void Installation::remove_binding() const { fs::remove(binding_file()); }

}  // namespace lumaret::test
