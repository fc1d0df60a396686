#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "publish/store.h"

namespace lumaret::devportal {

// The development portal: an HTTPS server on 127.0.0.1 that answers the four calls the
// updater makes, from a store directory (see publish/store.h):
//   GET  /api/v1/setup/catalog?arch=&channel=&component=&kind=[&version=]
//        200 {"signed_manifest": envelope} of the highest (or the asked) version; the
//        testing channel and the calendar component need a signed request (else 401) from an
//        account allowed on the channel (else 403); 404 when nothing matches; 503 when the
//        store cannot be read; 400 for missing or repeated parameters or an unknown channel.
//   GET  /api/v1/setup/files/<sha256>.zip
//        200 with the ZIP bytes; signed under the same rule as the catalog entries that name
//        the package (unsigned when one of them is stable and not calendar); 404 otherwise.
//   GET  /api/v1/setup/account?channel=
//        signed; 200 {"channel", "email", "channel_allowed"}; 401 for a bad signature.
//   POST /api/v1/auth/refresh {"device_id", "refresh_token"}
//        200 with a new token pair (the old refresh token stops working); 401 otherwise.
// A signed request carries a live bearer token of an account, that account's device id and
// fingerprint, a timestamp within `clock_skew` of now, a nonce not seen before and an Ed25519
// signature by the device key on record over the canonical request string. Manifests are
// signed with the release key each time they are handed out, with "expires_at" set to now
// plus `manifest_lifetime` and "url" naming the file by its digest.

// How a faulty answer's body differs from the true one.
enum class BodyFault {
  none,
  tampered,     // one byte in the middle changed (a base64url or alphanumeric character stays one)
  shortened,    // the last byte left out (a complete, shorter answer)
  lengthened,   // one byte more (a complete, longer answer)
  oversized,    // padded with spaces to `Fault::oversized_to` bytes
  interrupted,  // the full length announced, half of it sent, then the connection dropped
};

// Misbehaviour for tests. The first fault whose `path` prefixes the request's path applies.
struct Fault {
  std::string path{};                  // prefix of the request path; empty matches every request
  int times = -1;                      // how many requests it affects; -1 until cleared
  std::chrono::milliseconds delay{0};  // wait before answering; cut short when the portal stops
  std::string redirect{};              // answer 302 with this Location
  int status = 0;                      // answer this status instead of the true answer
  std::optional<std::string> body{};   // answer exactly this body (status 200 unless `status`)
  BodyFault body_fault = BodyFault::none;
  std::size_t oversized_to = 16777217;
  // Catalog only: members replaced in the manifest before it is signed (a null removes one),
  // so the manifest answers another question; and the lifetime of the envelope instead of
  // `manifest_lifetime` (negative: already expired).
  nlohmann::json manifest_patch = nlohmann::json::object();
  std::optional<std::int64_t> expires_in{};
  std::vector<unsigned char> signing_seed{};  // sign with this seed instead of the release key
};

// One request as the portal received it, with the status it answered.
struct RecordedRequest {
  std::string method{};
  std::string target{};                          // path and query exactly as sent
  std::map<std::string, std::string> headers{};  // first value of each header, names as sent
  std::string body{};
  int status = 0;
};

struct Options {
  std::filesystem::path store{};
  std::filesystem::path certificate{};  // PEM certificate chain of the TLS server
  std::filesystem::path private_key{};  // its PEM key
  std::filesystem::path release_key{};  // PKCS#8 PEM Ed25519 release key
  int port = 0;                         // 0: an ephemeral port
  std::chrono::seconds lifetime{600};   // the server stops by itself after this long
  std::size_t max_requests = 10000;     // and after this many requests
  std::int64_t manifest_lifetime = 3600;
  std::int64_t clock_skew = 300;
  std::int64_t access_lifetime = 3600;         // of tokens issued by a refresh
  std::int64_t refresh_lifetime = 30 * 86400;  // of refresh tokens issued by a refresh
};

// Why a portal did not start: its message is "Не удалось запустить портал разработки: " and
// the cause (the port, the address, the TLS certificate or key, the release key or the store).
class StartError : public Error {
 public:
  enum class Cause { port_taken, address_refused, certificate, release_key, store };
  StartError(Cause cause, const std::string& detail);
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

class Portal {
 public:
  // Binds 127.0.0.1 (once: the port is never checked first and bound later) and serves on a
  // thread of its own until `stop`, the lifetime or the request count ends it. It can listen at
  // once on a port whose last connections are still closing, and never on one another listener
  // holds (`listen_socket.h`). Throws `StartError` when the store, the certificate, the key, the
  // release key, the address or the port cannot be used; nothing is left running then.
  explicit Portal(Options options);
  ~Portal();  // stops and joins every thread
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  int port() const;
  std::string origin() const;  // "https://127.0.0.1:<port>"
  publish::Store& store();

  // Thread-safe: may be called while requests are served.
  void add_fault(Fault fault);
  void clear_faults();
  std::vector<RecordedRequest> requests() const;

  void stop();           // idempotent
  void wait();           // blocks until the server has stopped
  bool stopped() const;  // whether it has

 private:
  struct State;
  static std::unique_ptr<State> make_state(Options options);
  std::unique_ptr<State> state_;
};

}  // namespace lumaret::devportal
