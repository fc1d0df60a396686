#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace lumaret::publish {

// One package to publish, of any component and kind. Nothing here enforces the rules a client
// applies to manifests, so tests can also publish packages that a client must refuse.
struct PackageSpec {
  std::string component{};  // "shell", "updater", "schedule", "calendar"
  std::string kind{};       // "shell-payload", "shell-runtime", "core", "updater"
  std::string version{};
  std::string channel = "stable";
  std::string arch = "amd64";
  std::map<std::string, std::string> files{};  // relative name with '/' -> content, in name order
  std::int64_t published_at = 0;               // Unix seconds; 0 means now
};

// A built package: the ZIP bytes and the unsigned manifest document that describes them.
// The document has every member of a manifest but "expires_at", which the portal sets each
// time it signs the document; "url" is "/api/v1/setup/files/<sha256>.zip".
struct Package {
  std::string zip{};
  nlohmann::json manifest{};

  const std::string& sha256() const;  // the manifest's "sha256", the ZIP's digest
};

// Builds the ZIP (Deflate, entries in name order, no directory entries) and its manifest.
// Throws `Error` "Не удалось создать ZIP" when libarchive fails. Any thread.
Package make_package(const PackageSpec& spec);

// The ZIP alone, as `make_package` builds it.
std::string make_zip(const std::map<std::string, std::string>& files);

// Every regular file below `folder` with its name relative to it ('/' separated). Links are
// refused ("Ссылка/reparse point в пути запрещена"), other entries than files and directories
// too ("Недопустимый тип файла в каталоге пакета"); the whole folder may hold at most 1 GiB
// ("Слишком большой файл").
std::map<std::string, std::string> read_folder(const std::filesystem::path& folder);

}  // namespace lumaret::publish
