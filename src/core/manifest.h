#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumaret {

// The signed package manifest: the record of one package and the checks that make it safe to
// download, extract and install. Pure functions of their arguments and the clock; any thread.

// One file of a package (also used for file inventories elsewhere).
struct FileInfo {
  std::string sha256;      // 64 lowercase hex digits of the content
  std::uint64_t size = 0;  // length in bytes
};

struct Manifest {
  int schema = 0;
  std::string component;  // "shell", "updater", "schedule" or "calendar"
  std::string version;
  std::string kind;             // "shell-payload", "shell-runtime", "updater" or "core"
  std::string channel;          // "stable" or "testing"
  std::string platform;         // "windows"
  std::string arch;             // "amd64", "386" or "arm64"
  std::string sha256;           // of the package ZIP
  std::string published_at;     // RFC 3339
  std::string url;              // where the ZIP is downloaded from; empty when absent
  std::uint64_t size = 0;       // of the package ZIP, 1 to 1 GiB
  std::int64_t expires_at = 0;  // Unix time; 0 when absent
  // The complete content of the ZIP, ordered byte-wise by relative name ('/' separated).
  std::map<std::string, FileInfo> files;
};

// Reads a manifest document and validates it; returns only a valid manifest. A missing key, a
// value of the wrong type or a number that its member cannot hold exactly throws
// "Неверный формат подписанного манифеста"; validation errors pass through unchanged.
Manifest parse_manifest(const nlohmann::json& document);

// Returns when the manifest keeps every rule of its component and kind; otherwise throws
// `Error` with the message of the first rule it breaks, checked in a fixed order: contract,
// version, publication date, component and kind, file count, each file in name order
// (name, digest, sizes, Windows name clash, what the kind allows), the complete shell set and
// the complete runtime set.
void validate_manifest(const Manifest& manifest);

// Verifies an envelope (base64url of the document bytes, '.', base64url of their Ed25519
// signature) against the 32-byte trust key and returns the parsed, validated manifest. With
// `check_expiry` the manifest must carry `expires_at` with now < expires_at <= now + 86400.
// Failures: `DiagnosticError` "trust_key_missing", "signed_package_invalid",
// "manifest_signature_invalid", "manifest_json_invalid" or "manifest_expired" (empty details);
// the base64url errors of `base64url_decode` and the errors of `parse_manifest` as `Error`.
// Keeps no state: every call verifies from scratch.
Manifest verify_signed_manifest(const std::string& envelope,
                                const std::vector<unsigned char>& trust_key, bool check_expiry);

}  // namespace lumaret
