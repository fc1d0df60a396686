#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/manifest.h"
#include "support/portal/signer.h"

namespace lumaret::test {

// Installations for tests and the demo: a program directory and a data directory holding the
// components an apply transaction of this system would have left, with its receipts, version
// pointers and profile binding byte for byte as that transaction writes them. Manifests are
// signed with the development release key; "Lumaret.exe" is PE-headed and the cores are fake
// cores that pass their self-test. Damage is applied afterwards with the methods named after
// it. One thread; the files are the caller's to remove (build below a TempDir).

// The shell as one apply left it.
struct ShellInstall {
  std::string version = "2.0.0";
  // "shell-payload": the payload applied on top of a runtime package of `runtime_version`
  // (the runtime was installed by an earlier transaction); "shell-runtime": the runtime
  // package alone, whose own start-up files are the shell.
  std::string kind = "shell-payload";
  std::string runtime_version = "1.9.0";
  // Further files of the runtime package (of the shell's own package for "shell-runtime"),
  // added to its default files or replacing them: names a runtime package allows, such as
  // top-level binaries, "locales/<name>.pak" and "resources/app/assets/...". Benchmarks give
  // installations a realistic size with them.
  PackageFiles runtime_extras = {};
};

// A core as one apply left it.
struct CoreInstall {
  std::string version = "1.2.3";
  // Calendar only: an earlier core kept in its own version directory and named by the
  // pointer's "previous_*" members, as a later transaction records it.
  std::optional<std::string> previous_version;
};

struct InstallationSpec {
  std::string arch = "amd64";
  std::string channel = "stable";  // of every manifest
  std::optional<ShellInstall> shell = ShellInstall{};
  std::optional<CoreInstall> schedule = CoreInstall{};
  std::optional<CoreInstall> calendar = CoreInstall{};
  bool binding = true;  // "lumaret-install.json" naming the data directory
};

// The configuration a job would take for these directories.
Config config_for(const std::filesystem::path& install_dir, const std::filesystem::path& data_dir,
                  const std::string& mode = "update", const std::string& channel = "stable",
                  bool switch_stable = false);

class Installation {
 public:
  // Builds the installation in `root` / "program" and `root` / "data" (both created; `root`
  // must be absolute and free of links). Throws std::runtime_error or the file errors.
  explicit Installation(const std::filesystem::path& root, const InstallationSpec& spec = {});

  // A configuration for this installation (channel "stable", architecture empty).
  Config config(const std::string& mode = "update") const;

  // The envelope and manifest of the installed package of "shell", "schedule" or "calendar";
  // of "runtime" for the runtime package the shell rests on.
  const std::string& envelope(const std::string& component) const;
  Manifest manifest(const std::string& component) const;

  // Where the receipt put the manifest file `name` of a component.
  std::filesystem::path file(const std::string& component, const std::string& name) const;
  // The version pointer of a component; the receipts file; the binding file.
  std::filesystem::path pointer(const std::string& component) const;
  std::filesystem::path receipts_file() const;
  std::filesystem::path binding_file() const;

  // Damage to an installed file: one byte changed (same size), one byte appended, deleted,
  // or replaced by a symbolic link to an identical copy outside the installation.
  void change_file(const std::string& component, const std::string& name) const;
  void grow_file(const std::string& component, const std::string& name) const;
  void remove_file(const std::string& component, const std::string& name) const;
  void link_file(const std::string& component, const std::string& name) const;

  // Rewrites a pointer after `edit` changed its document (in the writer's own format), or
  // replaces it with any text; removes it.
  void edit_pointer(const std::string& component,
                    const std::function<void(nlohmann::json&)>& edit) const;
  void write_pointer(const std::string& component, const std::string& text) const;
  void remove_pointer(const std::string& component) const;

  // Rewrites the receipts file after `edit`, or with any text; the receipt of `component`
  // carries the envelope of `other` instead (a receipt for another component).
  void edit_receipts(const std::function<void(nlohmann::json&)>& edit) const;
  void write_receipts(const std::string& text) const;
  void foreign_receipt(const std::string& component, const std::string& other) const;

  // A binding that names another data directory; any binding text; no binding.
  void foreign_binding() const;
  void write_binding(const std::string& text) const;
  void remove_binding() const;

  const std::filesystem::path root;
  const std::filesystem::path install_dir;
  const std::filesystem::path data_dir;

 private:
  std::map<std::string, std::string> envelopes_;                     // component -> envelope
  std::map<std::string, std::map<std::string, std::string>> paths_;  // component -> paths
};

// The binding text an apply writes for a data directory: {"data_dir":...,"schema":1}.
std::string binding_text(const std::filesystem::path& data_dir);

}  // namespace lumaret::test
