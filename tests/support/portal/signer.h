#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/portal/dev_keys.h"

namespace lumaret::test {

// Signed manifest envelopes for tests: from any document text (malformed ones included), from
// any JSON value, and from a short description of a valid package. Stateless apart from the
// clock; any thread.

// The 64-byte Ed25519 signature of the bytes.
std::vector<unsigned char> signature_of(
    const std::string& bytes, const std::vector<unsigned char>& seed = dev_release_seed());

// base64url(document) "." base64url(signature), the signature taken as given.
std::string join_envelope(const std::string& document, const std::vector<unsigned char>& signature);

// The envelope of the document bytes exactly as given, signed with the seed.
std::string envelope_from_bytes(const std::string& document,
                                const std::vector<unsigned char>& seed = dev_release_seed());

// The envelope of the compact dump of a JSON value (keys in lexicographic order).
std::string envelope_from_json(const nlohmann::json& document,
                               const std::vector<unsigned char>& seed = dev_release_seed());

// Relative name -> content of the files of a package.
using PackageFiles = std::map<std::string, std::string>;

// A complete, valid file set of the kind: the five start-up files ("shell-payload"); the
// start-up files under "resources/app/", an asset, a locale and the four Electron files
// ("shell-runtime"); "LumaretUpdater.exe" ("updater"); the core named for component and arch
// ("core"). Every content is non-empty text. An unknown kind throws std::invalid_argument.
PackageFiles package_files(const std::string& component, const std::string& kind,
                           const std::string& arch = "amd64");

// A package as tests describe it; every default gives a valid manifest. Example:
//   envelope_for({.component = "calendar", .arch = "arm64"})
struct PackageSpec {
  std::string component = "schedule";
  std::string kind = "core";
  std::string version = "1.0.0";
  std::string channel = "stable";
  std::string arch = "amd64";
  std::string published_at = "2026-01-15T10:00:00Z";
  std::string url = "";             // written only when not empty
  std::string package = "package";  // the ZIP bytes whose digest and size the manifest states
  PackageFiles files = {};          // empty: package_files(component, kind, arch)
  std::int64_t expires_in = 3600;   // "expires_at" is now plus this many seconds
};

// The manifest document of the package: digests and sizes computed from the contents.
nlohmann::json manifest_document(const PackageSpec& spec);

// The files the manifest of the package lists (the description's own or the default set).
PackageFiles files_of(const PackageSpec& spec);

// `envelope_from_json(manifest_document(spec), seed)`.
std::string envelope_for(const PackageSpec& spec,
                         const std::vector<unsigned char>& seed = dev_release_seed());

}  // namespace lumaret::test
