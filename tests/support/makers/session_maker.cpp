#include "support/makers/session_maker.h"

#include <fstream>
#include <stdexcept>

#include "core/build_settings.h"
#include "core/crypto.h"
#include "core/text.h"
#include "core/versions.h"

namespace lumaret::test {

namespace {

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

DeviceKey make_device_key() {
  DeviceKey key;
  key.seed = random_bytes(32);
  key.public_key = ed25519_public(key.seed);
  return key;
}

SessionSpec::SessionSpec()
    : portal_url(build_settings().portal_origin),
      access_expires_at(now_epoch() + 3600),
      refresh_expires_at(now_epoch() + 30 * 86400),
      device(make_device_key()) {}

SessionSpec session_spec(const publish::Login& login) {
  SessionSpec spec;
  spec.access_token = login.access_token;
  spec.access_expires_at = login.access_expires_at;
  spec.refresh_token = login.refresh_token;
  spec.refresh_expires_at = login.refresh_expires_at;
  spec.device_id = login.device_id;
  spec.fingerprint = login.fingerprint;
  spec.email = login.email;
  spec.device = {login.device_seed, ed25519_public(login.device_seed)};
  return spec;
}

nlohmann::json session_document(const SessionSpec& spec) {
  std::vector<unsigned char> private_key = spec.device.seed;
  private_key.insert(private_key.end(), spec.device.public_key.begin(),
                     spec.device.public_key.end());
  return {
      {"portal_url", spec.portal_url},
      {"access_token", spec.access_token},
      {"access_expires_at", format_rfc3339(spec.access_expires_at)},
      {"refresh_token", spec.refresh_token},
      {"refresh_expires_at", format_rfc3339(spec.refresh_expires_at)},
      {"device_id", spec.device_id},
      {"fingerprint", spec.fingerprint},
      {"user", {{"email", spec.email}}},
      {"device_private_key", base64url_encode(private_key)},
      {"device_public_key", base64url_encode(spec.device.public_key)},
  };
}

std::filesystem::path account_dir(const std::filesystem::path& data_dir) {
  return data_dir / "account";
}

std::filesystem::path write_plain_session(const std::filesystem::path& data_dir,
                                          const nlohmann::json& document) {
  const auto path = account_dir(data_dir) / "portal-state.json";
  write_bytes(path, document.dump());
  return path;
}

std::vector<unsigned char> write_sealed_session(const std::filesystem::path& data_dir,
                                                const nlohmann::json& document) {
  const auto key = random_bytes(32);
  const std::string text = document.dump();
  const auto sealed =
      aes_gcm_encrypt(std::vector<unsigned char>(text.begin(), text.end()), key, session_aad());
  write_bytes(account_dir(data_dir) / "portal-state.enc",
              std::string(sealed.begin(), sealed.end()));
  write_bytes(account_dir(data_dir) / "portal-state.key", base64url_encode(key));
  return key;
}

std::vector<unsigned char> session_aad() {
  const std::string aad = "halvarde-portal-state-v1";
  return std::vector<unsigned char>(aad.begin(), aad.end());
}

}  // namespace lumaret::test
