#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "publish/store.h"

namespace lumaret::test {

// An Ed25519 device key pair as the application registers it with the portal.
struct DeviceKey {
  std::vector<unsigned char> seed;        // 32 bytes
  std::vector<unsigned char> public_key;  // 32 bytes
};

// A fresh random device key pair.
DeviceKey make_device_key();

// The state the application leaves after a login. The defaults make a session that signs: the
// trusted portal origin as the build settings give it when the description is made, an access token
// valid for an hour, a refresh token valid for thirty days and a fresh device key.
struct SessionSpec {
  std::string portal_url;
  std::string access_token = "access-token-1";
  std::int64_t access_expires_at;
  std::string refresh_token = "refresh-token-1";
  std::int64_t refresh_expires_at;
  std::string device_id = "device-1";
  std::string fingerprint = "fingerprint-1";
  std::string email = "user@example.test";
  DeviceKey device;

  SessionSpec();
};

// The session the application would hold for a login the development portal knows (see
// PortalFixture::add_account), at the portal origin the build settings name now.
SessionSpec session_spec(const publish::Login& login);

// The session document so described, every member filled (times as RFC 3339 text, the private
// key as seed followed by public key). Tests change or remove members of the result as needed.
nlohmann::json session_document(const SessionSpec& spec);

// The application's session directory: "account" in the data directory.
std::filesystem::path account_dir(const std::filesystem::path& data_dir);

// Writes the document compactly to "account/portal-state.json" of the data directory (creating
// the folder) and returns that file's path. Throws std::runtime_error when it cannot.
std::filesystem::path write_plain_session(const std::filesystem::path& data_dir,
                                          const nlohmann::json& document);

// Seals the compact document with AES-256-GCM under a fresh key into "account/portal-state.enc"
// and writes the key as base64url to "account/portal-state.key"; returns the key. Throws
// std::runtime_error when a file cannot be written.
std::vector<unsigned char> write_sealed_session(const std::filesystem::path& data_dir,
                                                const nlohmann::json& document);

// The additional data that binds a sealed session document to its purpose.
std::vector<unsigned char> session_aad();

}  // namespace lumaret::test
