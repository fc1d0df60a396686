#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "publish/package.h"

namespace lumaret::publish {

// The development portal's store, a directory:
//   packages/<sha256>.zip     package ZIPs, named by their digest
//   manifests/<component>_<kind>_<channel>_<arch>_<version>.json
//                             one unsigned manifest document per published package; publishing
//                             the same five values again replaces it
//   accounts.json             {"accounts": [<account>, ...]}, see `Account`
// Every file is written atomically, so a portal may read the store while a publisher adds to
// it. Within one process every `Store` serialises its account changes through one mutex, so
// concurrent calls from several threads are safe.

// An account as the portal keeps it: digests of the tokens, never the tokens themselves.
// JSON members have the same names; times are Unix seconds.
struct Account {
  std::string email{};
  std::string access_token_sha256{};
  std::int64_t access_expires_at = 0;
  std::string refresh_token_sha256{};
  std::int64_t refresh_expires_at = 0;
  std::string device_id{};
  std::string fingerprint{};
  std::string device_public_key{};      // base64url of the 32-byte Ed25519 key on record
  std::vector<std::string> channels{};  // the channels the account may use
};

// A login as the application holds it after signing in: tokens in clear and the device key.
struct Login {
  std::string email{};
  std::string access_token{};
  std::int64_t access_expires_at = 0;
  std::string refresh_token{};
  std::int64_t refresh_expires_at = 0;
  std::string device_id{};
  std::string fingerprint{};
  std::vector<unsigned char> device_seed{};  // 32-byte Ed25519 seed
  std::vector<std::string> channels{};
};

// A fresh login: random tokens, device id, fingerprint and device key; the access token lives
// one hour, the refresh token thirty days.
Login new_login(const std::string& email, std::vector<std::string> channels = {"stable"});

// What the portal records of a login.
Account account_of(const Login& login);

// The session document the application would store for the login at `portal_url`
// (RFC 3339 expiry times, "user"."email", the device key pair in base64url).
nlohmann::json session_document(const Login& login, const std::string& portal_url);

class Store {
 public:
  // Creates the directories of the layout when they are missing.
  explicit Store(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  // Writes the ZIP and the manifest; replaces an earlier package with the same component,
  // kind, channel, arch and version.
  void add_package(const Package& package);

  // Every stored manifest document, in file name order. Files that are not JSON objects are
  // skipped. Throws `Error` "Хранилище портала недоступно" when the directory cannot be read.
  std::vector<nlohmann::json> manifests() const;

  // Where the ZIP of that digest is (or would be) stored.
  std::filesystem::path package_file(const std::string& sha256) const;

  // The stored accounts; none when accounts.json does not exist yet.
  std::vector<Account> accounts() const;

  // Adds the account, or replaces the one with the same e-mail address.
  void put_account(const Account& account);

  // Offers each stored account to `change` in turn; the first one for which it returns true is
  // written back as `change` left it and returned. Nothing is written when none matches.
  std::optional<Account> update_account(const std::function<bool(Account&)>& change);

 private:
  std::filesystem::path root_;
};

}  // namespace lumaret::publish
