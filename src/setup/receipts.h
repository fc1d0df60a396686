#pragma once

#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumaret {

// What an installed package left behind: one member of "receipts.json".
struct Receipt {
  std::string token;          // signed manifest envelope of the installed package
  std::string runtime_token;  // shell only: envelope of the runtime a payload rests on
  std::map<std::string, std::string> paths;  // manifest file name -> transaction key
  bool profile_bound = false;                // the installation was bound to its data directory
};

// The installed state of one component as `Setup::installed` finds it.
struct Installed {
  std::string version;                       // empty when unknown
  std::string arch;                          // "amd64", "386", "arm64"; empty when unknown
  std::string state = "not_installed";       // "not_installed", "present" or "damaged"
  std::vector<unsigned char> pointer_bytes;  // the version pointer as read; empty otherwise
  nlohmann::json pointer_diagnostic = nlohmann::json::object();  // failure record, or {}
  std::filesystem::path binary_path;  // a schedule core found without a receipt
};

// Failure records are JSON objects {"reason_code", "message", "details"} whose details never
// carry a path, a token or a key. The functions below are pure and never throw (except for
// memory exhaustion); any thread.

// The member's text when `value` is an object holding `key` as a string; otherwise "".
std::string val(const nlohmann::json& value, const std::string& key);

// The record of a `DiagnosticError` as it stands; for any other exception the fallback code
// and message with details {} plus "system_error_value" (a std::system_error's value) or
// "json_error_id" (the JSON library's error id). The exception's own text is never copied.
nlohmann::json diagnostic_failure(const std::exception& error, const std::string& fallback_code,
                                  const std::string& fallback_message);

// The text when it is 1 to 64 bytes of digits and dots; "invalid_or_redacted" otherwise.
std::string diagnostic_version(const std::string& text);

// The record "receipt_version_mismatch" with both versions filtered by `diagnostic_version`.
nlohmann::json receipt_version_problem(const std::string& installed_version,
                                       const std::string& receipt_version);

}  // namespace lumaret
