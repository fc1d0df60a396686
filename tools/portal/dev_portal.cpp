#include "portal/dev_portal.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "portal/listen_socket.h"
#include "publish/release_key.h"

namespace lumaret::devportal {
namespace {

constexpr std::uint64_t kPackageLimit = 0x40000000;
constexpr const char* kCatalog = "/api/v1/setup/catalog";
constexpr const char* kFiles = "/api/v1/setup/files/";
constexpr const char* kAccount = "/api/v1/setup/account";
constexpr const char* kRefresh = "/api/v1/auth/refresh";
constexpr const char* kJson = "application/json";

// One answer before it is sent: what the true (or the faulty) portal says.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = kJson;
  std::string location;
  bool interrupted = false;  // announce the full length, send half, drop the connection
};

Answer json_answer(int status, const nlohmann::json& body) {
  return Answer{status, body.dump(), kJson, {}, false};
}

Answer error_answer(int status, const std::string& code) {
  return json_answer(status, {{"error", code}});
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Version order for choosing the current package; texts that are not versions sort by bytes.
bool older(const nlohmann::json& a, const nlohmann::json& b) {
  const std::string va = a.value("version", "");
  const std::string vb = b.value("version", "");
  try {
    return compare_version(va, vb) < 0;
  } catch (const Error&) {
    return va < vb;
  }
}

// One byte in the middle changed; a base64url or alphanumeric character stays one, so an
// envelope keeps its shape and fails only its signature.
void tamper(std::string& body) {
  if (body.empty()) return;
  char& c = body[body.size() / 2];
  if (c >= 'a' && c <= 'z') {
    c = c == 'z' ? 'a' : static_cast<char>(c + 1);
  } else if (c >= 'A' && c <= 'Z') {
    c = c == 'Z' ? 'A' : static_cast<char>(c + 1);
  } else if (c >= '0' && c <= '9') {
    c = c == '9' ? '0' : static_cast<char>(c + 1);
  } else {
    c = static_cast<char>(c ^ 0x01);
  }
}

void apply_body_fault(const Fault& fault, std::string& body) {
  switch (fault.body_fault) {
    case BodyFault::tampered:
      tamper(body);
      break;
    case BodyFault::shortened:
      if (!body.empty()) body.pop_back();
      break;
    case BodyFault::lengthened:
      body.push_back('\n');
      break;
    case BodyFault::oversized:
      if (body.size() < fault.oversized_to) body.resize(fault.oversized_to, ' ');
      break;
    case BodyFault::none:
    case BodyFault::interrupted:
      break;
  }
}

bool digits_only(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<unsigned char> decoded(const std::string& text) {
  try {
    return base64url_decode(text);
  } catch (const Error&) {
    return {};
  }
}

}  // namespace

struct Portal::State {
  explicit State(Options o)
      : options(std::move(o)),
        store(options.store),
        server(path_utf8(options.certificate).c_str(), path_utf8(options.private_key).c_str()) {}

  Options options;
  publish::Store store;
  std::vector<unsigned char> release_seed;
  httplib::SSLServer server;
  int port = 0;
  std::thread listener;
  std::thread watchdog;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  bool stopping = false;
  bool stopped = false;
  std::vector<Fault> faults;
  std::vector<RecordedRequest> requests;
  std::map<std::string, std::int64_t> nonces;  // nonce -> when it was first seen
  std::size_t count = 0;

  // The first request stops the server; later ones (the watchdog, the owner, the request
  // budget) find it stopping and leave it alone: the server may be stopped only once.
  void request_stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return;
      stopping = true;
    }
    changed.notify_all();
    server.stop();
  }

  // Waits for `delay` unless the portal stops first.
  void pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, delay, [this] { return stopping; });
  }

  // Counts the request; false once the request budget is spent.
  bool admit() {
    const std::lock_guard<std::mutex> lock(mutex);
    return ++count <= options.max_requests;
  }

  Fault take_fault(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!starts_with(path, it->path)) continue;
      Fault chosen = *it;
      if (it->times > 0 && --it->times == 0) faults.erase(it);
      return chosen;
    }
    return Fault{};
  }

  void record(const httplib::Request& req, int status) {
    RecordedRequest entry{req.method, req.target, {}, req.body, status};
    for (const auto& [name, value] : req.headers) {
      // The server library adds the connection's addresses as pseudo headers.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      entry.headers.emplace(name, value);
    }
    const std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(std::move(entry));
  }

  // True when the nonce was not seen within the replay window; it is remembered then.
  bool fresh_nonce(const std::string& nonce, std::int64_t now) {
    const std::lock_guard<std::mutex> lock(mutex);
    for (auto it = nonces.begin(); it != nonces.end();) {
      it = it->second < now - 2 * options.clock_skew ? nonces.erase(it) : std::next(it);
    }
    return nonces.emplace(nonce, now).second;
  }

  // The account of a correctly signed request; empty for anything else.
  std::optional<publish::Account> authenticate(const httplib::Request& req) {
    static const char* const kNames[] = {"Authorization",          "X-Halvarde-Device-ID",
                                         "X-Halvarde-Fingerprint", "X-Halvarde-Nonce",
                                         "X-Halvarde-Signature",   "X-Halvarde-Timestamp"};
    for (const char* name : kNames) {
      if (req.get_header_value_count(name) != 1) return std::nullopt;
    }
    const std::string authorization = req.get_header_value("Authorization");
    const std::string device_id = req.get_header_value("X-Halvarde-Device-ID");
    const std::string fingerprint = req.get_header_value("X-Halvarde-Fingerprint");
    const std::string nonce = req.get_header_value("X-Halvarde-Nonce");
    const std::string signature = req.get_header_value("X-Halvarde-Signature");
    const std::string timestamp = req.get_header_value("X-Halvarde-Timestamp");
    if (!starts_with(authorization, "Bearer ") || authorization.size() == 7) return std::nullopt;
    const std::string token_digest = sha256(authorization.substr(7));
    const std::int64_t now = now_epoch();
    std::optional<publish::Account> account;
    for (const publish::Account& a : store.accounts()) {
      if (a.access_token_sha256 == token_digest) account = a;
    }
    if (!account || now >= account->access_expires_at || device_id != account->device_id ||
        fingerprint != account->fingerprint || !digits_only(timestamp)) {
      return std::nullopt;
    }
    const std::int64_t sent_at = std::stoll(timestamp);
    if (sent_at < now - options.clock_skew || sent_at > now + options.clock_skew) {
      return std::nullopt;
    }
    if (nonce.size() != 24 || decoded(nonce).size() != 18) return std::nullopt;
    const std::string canonical = "halvarde-request-v2\n" + req.method + "\n" + req.target + "\n" +
                                  timestamp + "\n" + nonce + "\n" + fingerprint + "\n" +
                                  sha256(req.body);
    if (!ed25519_verify(decoded(account->device_public_key),
                        std::vector<unsigned char>(canonical.begin(), canonical.end()),
                        decoded(signature))) {
      return std::nullopt;
    }
    if (!fresh_nonce(nonce, now)) return std::nullopt;
    return account;
  }

  Answer catalog(const httplib::Request& req, const Fault& fault) {
    for (const char* name : {"arch", "channel", "component", "kind"}) {
      if (req.get_param_value_count(name) != 1) return error_answer(400, "bad_request");
    }
    if (req.get_param_value_count("version") > 1) return error_answer(400, "bad_request");
    const std::string arch = req.get_param_value("arch");
    const std::string channel = req.get_param_value("channel");
    const std::string component = req.get_param_value("component");
    const std::string kind = req.get_param_value("kind");
    const std::string version = req.get_param_value("version");
    if (channel != "stable" && channel != "testing") return error_answer(400, "bad_channel");
    if (channel == "testing" || component == "calendar") {
      const std::optional<publish::Account> account = authenticate(req);
      if (!account) return error_answer(401, "login_required");
      if (!contains(account->channels, channel)) return error_answer(403, "channel_denied");
    }
    std::vector<nlohmann::json> manifests;
    try {
      manifests = store.manifests();
    } catch (const std::exception&) {
      return error_answer(503, "catalog_unavailable");
    }
    std::optional<nlohmann::json> best;
    for (const nlohmann::json& m : manifests) {
      if (m.value("component", "") != component || m.value("kind", "") != kind ||
          m.value("channel", "") != channel || m.value("arch", "") != arch ||
          (!version.empty() && m.value("version", "") != version)) {
        continue;
      }
      if (!best || older(*best, m)) best = m;
    }
    if (!best) return error_answer(404, "not_found");
    nlohmann::json document = *best;
    document["expires_at"] = now_epoch() + fault.expires_in.value_or(options.manifest_lifetime);
    for (const auto& [key, value] : fault.manifest_patch.items()) {
      if (value.is_null()) {
        document.erase(key);
      } else {
        document[key] = value;
      }
    }
    const std::vector<unsigned char>& seed =
        fault.signing_seed.empty() ? release_seed : fault.signing_seed;
    return json_answer(200, {{"signed_manifest", publish::sign_envelope(document.dump(), seed)}});
  }

  Answer file(const httplib::Request& req) {
    const std::string name = req.path.substr(std::string(kFiles).size());
    if (name.size() != 68 || name.compare(64, 4, ".zip") != 0 ||
        !valid_digest(name.substr(0, 64))) {
      return error_answer(404, "not_found");
    }
    const std::string digest = name.substr(0, 64);
    std::vector<nlohmann::json> naming;
    try {
      for (const nlohmann::json& m : store.manifests()) {
        if (m.value("sha256", "") == digest) naming.push_back(m);
      }
    } catch (const std::exception&) {
      return error_answer(503, "catalog_unavailable");
    }
    if (naming.empty()) return error_answer(404, "not_found");
    const bool open = std::any_of(naming.begin(), naming.end(), [](const nlohmann::json& m) {
      return m.value("channel", "") == "stable" && m.value("component", "") != "calendar";
    });
    if (!open) {
      const std::optional<publish::Account> account = authenticate(req);
      if (!account) return error_answer(401, "login_required");
      const bool allowed = std::any_of(naming.begin(), naming.end(), [&](const nlohmann::json& m) {
        return contains(account->channels, m.value("channel", ""));
      });
      if (!allowed) return error_answer(403, "channel_denied");
    }
    const std::filesystem::path path = store.package_file(digest);
    if (!exists_regular(path)) return error_answer(404, "not_found");
    const std::vector<unsigned char> bytes = read_file(path, kPackageLimit);
    return Answer{200, std::string(bytes.begin(), bytes.end()), "application/zip", {}, false};
  }

  Answer account(const httplib::Request& req) {
    const std::optional<publish::Account> account = authenticate(req);
    if (!account) return error_answer(401, "session_rejected");
    if (req.get_param_value_count("channel") != 1) return error_answer(400, "bad_request");
    const std::string channel = req.get_param_value("channel");
    return json_answer(200, {{"channel", channel},
                             {"email", account->email},
                             {"channel_allowed", contains(account->channels, channel)}});
  }

  Answer refresh(const httplib::Request& req) {
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("device_id") || !body["device_id"].is_string() ||
        !body.contains("refresh_token") || !body["refresh_token"].is_string()) {
      return error_answer(400, "bad_request");
    }
    const std::string device_id = body["device_id"];
    const std::string digest = sha256(body["refresh_token"].get<std::string>());
    const std::int64_t now = now_epoch();
    const std::string access_token = base64url_encode(random_bytes(32));
    const std::string refresh_token = base64url_encode(random_bytes(32));
    const std::optional<publish::Account> renewed = store.update_account([&](publish::Account& a) {
      if (a.refresh_token_sha256 != digest || a.device_id != device_id ||
          now >= a.refresh_expires_at) {
        return false;
      }
      a.access_token_sha256 = sha256(access_token);
      a.access_expires_at = now + options.access_lifetime;
      a.refresh_token_sha256 = sha256(refresh_token);
      a.refresh_expires_at = now + options.refresh_lifetime;
      return true;
    });
    if (!renewed) return error_answer(401, "refresh_rejected");
    return json_answer(200, {{"access_token", access_token},
                             {"access_expires_at", format_rfc3339(renewed->access_expires_at)},
                             {"refresh_token", refresh_token},
                             {"refresh_expires_at", format_rfc3339(renewed->refresh_expires_at)}});
  }

  Answer route(const httplib::Request& req, const Fault& fault) {
    const bool get = req.method == "GET";
    if (get && req.path == kCatalog) return catalog(req, fault);
    if (get && starts_with(req.path, kFiles)) return file(req);
    if (get && req.path == kAccount) return account(req);
    if (req.method == "POST" && req.path == kRefresh) return refresh(req);
    return error_answer(404, "not_found");
  }

  Answer answer(const httplib::Request& req) {
    if (!admit()) {
      request_stop();
      return error_answer(503, "request_limit");
    }
    const Fault fault = take_fault(req.path);
    pause(fault.delay);
    Answer out;
    if (!fault.redirect.empty()) {
      out = Answer{fault.status >= 300 && fault.status < 400 ? fault.status : 302, "", "text/plain",
                   fault.redirect, false};
    } else if (fault.body) {
      out = Answer{fault.status != 0 ? fault.status : 200, *fault.body, kJson, {}, false};
    } else if (fault.status != 0) {
      out = error_answer(fault.status, "injected");
    } else {
      try {
        out = route(req, fault);
      } catch (const std::exception&) {
        out = error_answer(500, "internal");
      }
    }
    apply_body_fault(fault, out.body);
    out.interrupted = fault.body_fault == BodyFault::interrupted;
    return out;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    Answer out = answer(req);
    res.status = out.status;
    if (out.interrupted) {
      auto body = std::make_shared<std::string>(std::move(out.body));
      res.set_content_provider(
          body->size(), out.content_type,
          [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t half = body->size() / 2;
            if (offset >= half) return false;
            sink.write(body->data() + offset, std::min(length, half - offset));
            return true;
          });
    } else {
      if (!out.location.empty()) res.set_header("Location", out.location);
      res.set_content(out.body, out.content_type);
    }
    record(req, out.status);
  }
};

StartError::StartError(Cause cause, const std::string& detail)
    : Error("Не удалось запустить портал разработки: " + detail), cause_(cause) {}

std::unique_ptr<Portal::State> Portal::make_state(Options options) {
  const std::filesystem::path store = options.store;
  try {
    return std::make_unique<Portal::State>(std::move(options));
  } catch (const std::exception&) {
    throw StartError(StartError::Cause::store, "хранилище недоступно (" + path_utf8(store) + ")");
  }
}

namespace {

// The bind failed: why, as a second bind with the same options finds it.
StartError bind_error(int port) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  if (probe_bind(port) == BindRefusal::port_taken) {
    return StartError(StartError::Cause::port_taken,
                      "порт " + std::to_string(port) + " на 127.0.0.1 занят другой программой");
  }
  return StartError(StartError::Cause::address_refused, "адрес " + address + " недоступен");
}

}  // namespace

Portal::Portal(Options options) : state_(make_state(std::move(options))) {
  State& s = *state_;
  try {
    s.release_seed = publish::load_release_seed(s.options.release_key);
  } catch (const Error&) {
    throw StartError(StartError::Cause::release_key,
                     "ключ выпуска не читается (" + path_utf8(s.options.release_key) + ")");
  }
  if (!s.server.is_valid()) {
    throw StartError(StartError::Cause::certificate, "сертификат или ключ TLS не читается (" +
                                                         path_utf8(s.options.certificate) + ", " +
                                                         path_utf8(s.options.private_key) + ")");
  }
  s.server.set_socket_options(
      [](socket_t socket) { set_listen_options(static_cast<std::uintptr_t>(socket)); });
  const auto handler = [&s](const httplib::Request& req, httplib::Response& res) {
    s.serve(req, res);
  };
  s.server.Get(".*", handler);
  s.server.Post(".*", handler);
  s.server.set_payload_max_length(1048576);
  s.server.set_keep_alive_timeout(1);
  // A client that stops reading or sending for a while is waited for this long: on a loaded
  // machine a test's updater can stall for seconds, and a transfer cut short by the portal would
  // read as the updater's own failure.
  s.server.set_read_timeout(30);
  s.server.set_write_timeout(30);
  // Answers leave at once: with Nagle's algorithm the second piece of an answer waits for the
  // client's delayed acknowledgement, some 40 ms per request on loopback.
  s.server.set_tcp_nodelay(true);
  if (s.options.port == 0) {
    s.port = s.server.bind_to_any_port("127.0.0.1");
  } else if (s.server.bind_to_port("127.0.0.1", s.options.port)) {
    s.port = s.options.port;
  }
  if (s.port <= 0) throw bind_error(s.options.port);
  s.listener = std::thread([&s] {
    s.server.listen_after_bind();
    {
      const std::lock_guard<std::mutex> lock(s.mutex);
      s.stopped = true;
    }
    s.changed.notify_all();
  });
  // A stop is only heard once the server runs, so wait for that (bounded).
  for (int i = 0; i < 1000 && !s.server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.watchdog = std::thread([&s] {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait_for(lock, s.options.lifetime, [&s] { return s.stopping || s.stopped; });
    lock.unlock();
    s.request_stop();
  });
  if (!s.server.is_running()) {
    s.request_stop();
    s.listener.join();
    s.watchdog.join();
    throw StartError(StartError::Cause::address_refused,
                     "127.0.0.1:" + std::to_string(s.port) + " не принимает соединений");
  }
}

Portal::~Portal() {
  stop();
  if (state_->listener.joinable()) state_->listener.join();
  if (state_->watchdog.joinable()) state_->watchdog.join();
}

int Portal::port() const { return state_->port; }

std::string Portal::origin() const { return "https://127.0.0.1:" + std::to_string(port()); }

publish::Store& Portal::store() { return state_->store; }

void Portal::add_fault(Fault fault) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->faults.push_back(std::move(fault));
}

void Portal::clear_faults() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->faults.clear();
}

std::vector<RecordedRequest> Portal::requests() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests;
}

void Portal::stop() { state_->request_stop(); }

bool Portal::stopped() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stopped;
}

void Portal::wait() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->stopped; });
}

}  // namespace lumaret::devportal
