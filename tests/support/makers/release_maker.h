#pragma once

#include <optional>
#include <string>

#include "publish/package.h"
#include "support/portal/signer.h"

namespace lumaret::test {

// Packages that a development portal offers for an installation made by the installation
// maker: the same file layout, a shell "package.json" that names the package, PE-headed
// executables and fake cores that pass their self-test. Any thread; writes only temporary
// files of its own.
struct Release {
  std::string component = "schedule";  // "shell", "schedule" or "calendar"
  std::string kind{};                  // empty: "shell-payload" for the shell, else "core"
  std::string version = "1.3.0";
  std::string channel = "stable";
  std::string arch = "amd64";
  // Shell: "lumaretSetupSchema" of its "package.json"; empty leaves the member out.
  std::optional<int> setup_schema = 1;
  // Cores: the version the self-test reports; empty reports `version`.
  std::optional<std::string> reported_version{};
};

// The files of the package: the five start-up files ("shell-payload"; under "resources/app/"
// with the Electron files, an asset, a locale and "version" for "shell-runtime") or the core.
PackageFiles release_files(const Release& release);

// The package to publish, with `release_files` as its files; tests may change them first.
publish::PackageSpec release_spec(const Release& release);

// The shell's "package.json" of a package: name "lumaret-desktop", the version, "main.js".
std::string shell_description(const std::string& version, std::optional<int> setup_schema);

}  // namespace lumaret::test
