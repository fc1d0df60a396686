/*
 * Keeps packages, manifests and accounts as plain files below one root directory. A package
 * becomes a ZIP named by its digest and a JSON manifest named by its identity; the accounts share
 * one JSON document that is read and rewritten whole. Logins are made here too: the raw secrets go
 * into a session document for the client, and a reduced account with digests goes into the store.
 * Account operations hold one process-wide lock from reading to writing, while packages and
 * manifests are handled without it. No contents are cached, so each call sees the files as they
 * are now.
 */
#include "publish/store.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/crypto.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"

namespace lumaret::publish {
namespace fs = std::filesystem;

namespace {

// Applies to each manifest and to accounts.json when they are read.
constexpr std::uint64_t kDocumentLimit = 16777216;
constexpr std::int64_t kAccessLifetime = 3600;
constexpr std::int64_t kRefreshLifetime = 30 * 86400;

// Account changes of every `Store` in this process go through this one lock, so a
// read-change-write of accounts.json never loses a concurrent change.
std::mutex& accounts_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A file name part that stays one plain name whatever the published text was.
std::string name_part(const std::string& text) {
  // "1.0.0" stays as it is, an empty text becomes "_", and "../x" becomes ".._x" and then "_.._x",
  // so the result can neither climb out of a directory nor be a hidden name. Different texts can
  // map to the same name, since each other byte turns into "_".
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    out += plain ? c : '_';
  }
  return out.empty() || out.front() == '.' ? "_" + out : out;
}

std::string text_of(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

nlohmann::json to_json(const Account& a) {
  return {{"email", a.email},
          {"access_token_sha256", a.access_token_sha256},
          {"access_expires_at", a.access_expires_at},
          {"refresh_token_sha256", a.refresh_token_sha256},
          {"refresh_expires_at", a.refresh_expires_at},
          {"device_id", a.device_id},
          {"fingerprint", a.fingerprint},
          {"device_public_key", a.device_public_key},
          {"channels", a.channels}};
}

Account from_json(const nlohmann::json& j) {
  Account a;
  // A member that is absent takes its default, but one of the wrong type makes `value` throw. A
  // missing expiry reads as 0, a time long past.
  a.email = j.value("email", "");
  a.access_token_sha256 = j.value("access_token_sha256", "");
  a.access_expires_at = j.value("access_expires_at", std::int64_t{0});
  a.refresh_token_sha256 = j.value("refresh_token_sha256", "");
  a.refresh_expires_at = j.value("refresh_expires_at", std::int64_t{0});
  a.device_id = j.value("device_id", "");
  a.fingerprint = j.value("fingerprint", "");
  a.device_public_key = j.value("device_public_key", "");
  a.channels = j.value("channels", std::vector<std::string>{});
  return a;
}

fs::path accounts_file(const fs::path& root) { return root / "accounts.json"; }

// Takes no lock itself; callers hold `accounts_mutex`, which is not recursive. A missing file
// means a store with no accounts yet, whereas a file that is not valid JSON throws instead of
// passing for an empty list.
std::vector<Account> read_accounts(const fs::path& root) {
  if (!exists_regular(accounts_file(root))) return {};
  const nlohmann::json document =
      nlohmann::json::parse(text_of(read_file(accounts_file(root), kDocumentLimit)));
  std::vector<Account> accounts;
  for (const nlohmann::json& entry : document.at("accounts")) accounts.push_back(from_json(entry));
  return accounts;
}

// Replaces the whole document, so `accounts` must be the full list read under the same lock; an
// account left out of it is gone.
void write_accounts(const fs::path& root, const std::vector<Account>& accounts) {
  nlohmann::json list = nlohmann::json::array();
  for (const Account& account : accounts) list.push_back(to_json(account));
  write_atomic(accounts_file(root), nlohmann::json{{"accounts", list}}.dump(2) + "\n");
}

}  // namespace

Login new_login(const std::string& email, std::vector<std::string> channels) {
  Login login;
  login.email = email;
  // The tokens and the device seed exist in clear only in the `Login`, so a caller must write the
  // session document from this same object; the stored account cannot give them back.
  login.access_token = base64url_encode(random_bytes(32));
  login.access_expires_at = now_epoch() + kAccessLifetime;
  login.refresh_token = base64url_encode(random_bytes(32));
  login.refresh_expires_at = now_epoch() + kRefreshLifetime;
  login.device_id = "dev-" + random_hex(8);
  login.fingerprint = "fp-" + random_hex(16);
  login.device_seed = random_bytes(32);
  login.channels = std::move(channels);
  return login;
}

Account account_of(const Login& login) {
  Account account;
  account.email = login.email;
  // The digest is of the token's base64url text, not of the 32 bytes behind it, so a presented
  // token is compared by hashing it as received.
  account.access_token_sha256 = sha256(login.access_token);
  account.access_expires_at = login.access_expires_at;
  account.refresh_token_sha256 = sha256(login.refresh_token);
  account.refresh_expires_at = login.refresh_expires_at;
  account.device_id = login.device_id;
  account.fingerprint = login.fingerprint;
  account.device_public_key = base64url_encode(ed25519_public(login.device_seed));
  account.channels = login.channels;
  return account;
}

nlohmann::json session_document(const Login& login, const std::string& portal_url) {
  // The private key member is the 32-byte seed followed by the 32-byte public key, 64 bytes that
  // encode to 86 characters.
  std::vector<unsigned char> key_pair = login.device_seed;
  const std::vector<unsigned char> public_key = ed25519_public(login.device_seed);
  key_pair.insert(key_pair.end(), public_key.begin(), public_key.end());
  return {{"portal_url", portal_url},
          {"access_token", login.access_token},
          {"access_expires_at", format_rfc3339(login.access_expires_at)},
          {"refresh_token", login.refresh_token},
          {"refresh_expires_at", format_rfc3339(login.refresh_expires_at)},
          {"device_id", login.device_id},
          {"fingerprint", login.fingerprint},
          {"user", {{"email", login.email}}},
          {"device_private_key", base64url_encode(key_pair)},
          {"device_public_key", base64url_encode(public_key)}};
}

// Creating both directories up front lets `manifests` list a fresh store as empty rather than fail
// on a missing directory.
Store::Store(fs::path root) : root_(std::move(root)) {
  ensure_dir(root_ / "packages");
  ensure_dir(root_ / "manifests");
}

void Store::add_package(const Package& package) {
  const nlohmann::json& m = package.manifest;
  // These five members identify a manifest, for example "schedule_core_stable_amd64_1.0.0.json".
  // Publishing the same five again replaces the manifest, while a ZIP with another digest stays in
  // the packages directory.
  const std::string name =
      name_part(m.value("component", "")) + "_" + name_part(m.value("kind", "")) + "_" +
      name_part(m.value("channel", "")) + "_" + name_part(m.value("arch", "")) + "_" +
      name_part(m.value("version", "")) + ".json";
  // The ZIP goes first, so a reader that finds the new manifest also finds the file it names.
  write_atomic(package_file(package.sha256()), package.zip);
  write_atomic(root_ / "manifests" / name, m.dump(2) + "\n");
}

std::vector<nlohmann::json> Store::manifests() const {
  std::error_code error;
  std::vector<fs::path> files;
  // With an `error_code` a failed open or step ends the loop instead of throwing, so the check
  // after the loop is what tells a broken listing from a finished one.
  for (fs::directory_iterator it(root_ / "manifests", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".json" && it->is_regular_file()) files.push_back(it->path());
  }
  if (error) throw Error("Хранилище портала недоступно");
  // Directory order is unspecified; sorting makes the result repeatable. It is text order, where
  // 1.10.0 comes before 1.9.0, so the last document is not necessarily the highest version.
  std::sort(files.begin(), files.end());
  std::vector<nlohmann::json> documents;
  for (const fs::path& file : files) {
    // Parsing without exceptions yields a discarded value for bad JSON. That is not an object, so
    // one damaged manifest is left out and the others are still returned.
    nlohmann::json document =
        nlohmann::json::parse(text_of(read_file(file, kDocumentLimit)), nullptr, false);
    if (document.is_object()) documents.push_back(std::move(document));
  }
  return documents;
}

fs::path Store::package_file(const std::string& sha256) const {
  // A hexadecimal digest passes through `name_part` unchanged, while text with path separators is
  // flattened and stays inside the packages directory. The file need not exist.
  return root_ / "packages" / (name_part(sha256) + ".zip");
}

std::vector<Account> Store::accounts() const {
  const std::lock_guard<std::mutex> lock(accounts_mutex());
  return read_accounts(root_);
}

void Store::put_account(const Account& account) {
  const std::lock_guard<std::mutex> lock(accounts_mutex());
  std::vector<Account> accounts = read_accounts(root_);
  // The email is the key, compared exactly, so a difference in letter case makes a second account.
  // A match is replaced whole and keeps its place in the list.
  const auto same = std::find_if(accounts.begin(), accounts.end(),
                                 [&](const Account& a) { return a.email == account.email; });
  if (same != accounts.end()) {
    *same = account;
  } else {
    accounts.push_back(account);
  }
  write_accounts(root_, accounts);
}

std::optional<Account> Store::update_account(const std::function<bool(Account&)>& change) {
  // The lock is held while `change` runs, so `change` must not call the account methods of any
  // `Store`, or it would wait for itself.
  const std::lock_guard<std::mutex> lock(accounts_mutex());
  std::vector<Account> accounts = read_accounts(root_);
  for (Account& account : accounts) {
    // `change` works on a copy, so whatever it altered before returning false is dropped. It is
    // offered the accounts in file order until it accepts one; that one alone is saved, and the
    // caller gets it as written. When none is accepted, the file is not touched.
    Account candidate = account;
    if (change(candidate)) {
      account = candidate;
      write_accounts(root_, accounts);
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace lumaret::publish
