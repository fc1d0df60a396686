#include "portal/http.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/settings_check.h"
#include "core/text.h"
#include "platform/files.h"

namespace lumaret {
namespace {

constexpr std::uint64_t kMaxLimit = 0x40000000;  // 1 GiB, for answers and downloads alike
constexpr std::size_t kWriteChunk = 1048576;

struct EasyFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

// Sets one option; a refused option throws, so no transfer runs with a weaker setting.
template <typename Value>
void set(CURL* curl, CURLoption option, Value value) {
  if (curl_easy_setopt(curl, option, value) != CURLE_OK) {
    throw Error("Не удалось соединиться с порталом");
  }
}

int response_code(CURL* curl) {
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return static_cast<int>(status);
}

// The in-memory body of `request`, refused beyond its limit.
struct MemorySink {
  std::string body;
  std::uint64_t limit = 0;
  bool overflow = false;
};

std::size_t append_to_memory(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<MemorySink*>(user);
  const std::size_t bytes = size * count;
  if (bytes > sink->limit - sink->body.size()) {
    sink->overflow = true;
    return 0;
  }
  sink->body.append(data, bytes);
  return bytes;
}

// The streamed body of `download`, refused beyond its expected size or on a failed write. The
// body goes to the file in whole blocks of `kWriteChunk` bytes and one last shorter block, so
// a download makes the same writes however the network happens to cut the body into pieces.
struct FileSink {
  const platform::File* file = nullptr;
  std::uint64_t expected = 0;
  std::uint64_t total = 0;
  std::string block;  // received, not yet written; always shorter than `kWriteChunk`
  bool failed = false;
  const ByteProgressFn* bytes = nullptr;

  // Writes the received bytes that fill whole blocks, or with `last` every received byte.
  bool write_out(bool last) {
    std::size_t done = 0;
    while (block.size() - done >= kWriteChunk || (last && done < block.size())) {
      const std::size_t piece = std::min(kWriteChunk, block.size() - done);
      if (!platform::write(*file, block.data() + done, piece)) return false;
      done += piece;
    }
    block.erase(0, done);
    return true;
  }
};

std::size_t append_to_file(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const std::size_t bytes = size * count;
  if (bytes > sink->expected - sink->total) {
    sink->failed = true;
    return 0;
  }
  sink->block.append(data, bytes);
  sink->total += bytes;
  if (!sink->write_out(false)) {
    sink->failed = true;
    return 0;
  }
  send_bytes(*sink->bytes, sink->total, sink->expected);
  return bytes;
}

// The route's proxy, or none at all. The decision is the route's alone: an empty proxy text
// keeps libcurl from the environment's variables, an empty exception list from no_proxy.
void configure_proxy(CURL* curl, const platform::ProxyRoute& route) {
  set(curl, CURLOPT_PROXY, route.proxy.c_str());
  if (route.proxy.empty()) return;
  set(curl, CURLOPT_NOPROXY, "");
  set(curl, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  set(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
  // An empty name and password: with Windows' SSPI, the signed-in user's own credentials.
  if (route.proxy.find('@') == std::string::npos) set(curl, CURLOPT_PROXYUSERPWD, ":");
}

Easy new_handle(const char* failure) {
  Easy curl(curl_easy_init());
  if (!curl) throw Error(failure);
  return curl;
}

// The temporary download file: removed on destruction unless it has been moved into place.
class TemporaryDownload {
 public:
  explicit TemporaryDownload(const std::filesystem::path& directory)
      : path_(directory / (".lumaret-download-" + random_hex(16))),
        file_(platform::create_new(path_)) {
    if (!file_) throw Error("Не удалось подготовить файл загрузки");
  }
  ~TemporaryDownload() {
    file_.close();
    if (!placed_) platform::remove_file(path_);
  }
  TemporaryDownload(const TemporaryDownload&) = delete;
  TemporaryDownload& operator=(const TemporaryDownload&) = delete;

  const platform::File& file() const { return file_; }

  void place(const std::filesystem::path& target) {
    if (!platform::flush(file_)) throw Error("Не удалось синхронизировать ZIP");
    file_.close();
    replace_file(path_, target);
    placed_ = true;
  }

 private:
  std::filesystem::path path_;
  platform::File file_;
  bool placed_ = false;
};

}  // namespace

Http::Http(std::string origin_text) : origin(std::move(origin_text)) {
  const std::string& trusted = build_settings().portal_origin;
  if (!portal_origin_problem(trusted).empty() || origin != trusted) {
    throw Error("Недоверенный адрес портала");
  }
}

bool Http::inside_portal(const std::string& url) const {
  if (url.size() <= origin.size() || url.compare(0, origin.size(), origin) != 0 ||
      url[origin.size()] != '/') {
    return false;
  }
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '#' || byte <= 0x20 || byte == 0x7F;
  });
}

Response Http::request(const std::string& url, const std::string& method, const std::string& body,
                       const Headers& headers, std::uint64_t limit, long timeout_seconds) const {
  if (!inside_portal(url) || (method != "GET" && method != "POST")) {
    throw Error("Адрес запроса вне доверенного HTTPS-портала");
  }
  if (limit > kMaxLimit) throw Error("Неверное ограничение HTTP");
  ensure_curl();
  Easy curl = new_handle("Не удалось начать HTTPS-запрос");
  configure_secure(curl.get(), url, timeout_seconds, route());
  MemorySink sink;
  sink.limit = limit;
  set(curl.get(), CURLOPT_WRITEFUNCTION, &append_to_memory);
  set(curl.get(), CURLOPT_WRITEDATA, &sink);
  const HeaderList list = make_headers(headers);
  if (method == "POST") {
    set(curl.get(), CURLOPT_POST, 1L);
    set(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    set(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (list) set(curl.get(), CURLOPT_HTTPHEADER, list.get());
  if (curl_easy_perform(curl.get()) != CURLE_OK) {
    throw Error(sink.overflow ? "HTTP-ответ больше допустимого"
                              : "Не удалось соединиться с порталом");
  }
  return Response{response_code(curl.get()), std::move(sink.body)};
}

void Http::download(const std::string& url, const std::filesystem::path& target,
                    std::uint64_t expected_size, const Headers& headers, long timeout_seconds,
                    const ByteProgressFn& bytes) const {
  if (!inside_portal(url) || expected_size < 1 || expected_size > kMaxLimit) {
    throw Error("Неверный адрес или размер скачивания");
  }
  ensure_curl();
  const std::filesystem::path directory = target.parent_path();
  ensure_dir(directory);
  no_links(target);
  TemporaryDownload temporary(directory);
  Easy curl = new_handle("Не удалось начать HTTPS-загрузку");
  configure_secure(curl.get(), url, timeout_seconds, route());
  const HeaderList list = make_headers(headers);
  if (list) set(curl.get(), CURLOPT_HTTPHEADER, list.get());
  FileSink sink;
  sink.file = &temporary.file();
  sink.expected = expected_size;
  sink.bytes = &bytes;
  set(curl.get(), CURLOPT_WRITEFUNCTION, &append_to_file);
  set(curl.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode result = curl_easy_perform(curl.get());
  const int status = response_code(curl.get());
  if (result != CURLE_OK || sink.failed || !sink.write_out(true)) {
    throw Error("Загрузка пакета не завершена");
  }
  if (status != 200) throw Error("Портал вернул HTTP " + std::to_string(status));
  if (sink.total != expected_size) {
    throw Error("Размер загрузки не совпадает с подписанным пакетом");
  }
  temporary.place(target);
}

const platform::ProxyRoute& Http::route() const {
  std::call_once(route_->once, [this] { route_->route = platform::proxy_route(origin + "/"); });
  return route_->route;
}

std::string Http::uri(const std::string& url) {
  if (url.size() < 3) return "/";
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end + 3 == url.size()) return "/";
  const std::size_t path = url.find('/', scheme_end + 3);
  if (path == std::string::npos) return "/";
  std::string target = url.substr(path);
  if (target.find('#') != std::string::npos) throw Error("Недопустимый URL с фрагментом");
  return target;
}

std::string Http::escape(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

void ensure_curl() {
  // std::call_once leaves the flag unset when the callable throws, so a later call retries.
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) throw Error("Не удалось включить TLS");
  });
}

HeaderList make_headers(const Headers& headers) {
  HeaderList list;
  for (const auto& [name, value] : headers) {
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      throw Error("Неверный HTTP-заголовок");
    }
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw Error("Не удалось добавить HTTP-заголовок");
    list.release();
    list.reset(grown);
  }
  return list;
}

void configure_secure(CURL* curl, const std::string& url, long timeout_seconds,
                      const platform::ProxyRoute& route) {
  set(curl, CURLOPT_URL, url.c_str());
  // The path goes out as given, dot segments and all: a signed request is sent as it was signed.
  set(curl, CURLOPT_PATH_AS_IS, 1L);
  set(curl, CURLOPT_FOLLOWLOCATION, 0L);
  set(curl, CURLOPT_PROTOCOLS_STR, "https");
  set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  set(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  set(curl, CURLOPT_TIMEOUT, timeout_seconds);
  set(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  set(curl, CURLOPT_USERAGENT, "LumaretUpdater/1");
  set(curl, CURLOPT_ACCEPT_ENCODING, "identity");
  // Bodies stay exactly as received, even from a server that encodes them anyway.
  set(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Time-outs without signals: several threads may transfer at once.
  set(curl, CURLOPT_NOSIGNAL, 1L);
  configure_proxy(curl, route);
  const std::string& bundle = build_settings().ca_bundle;
  if (!bundle.empty()) {
    set(curl, CURLOPT_CAINFO, bundle.c_str());
    // The bundle is then the whole trust: no certificate directory of the system is added. A
    // TLS library without certificate directories (Windows' own) refuses the option as not
    // built in: it adds none anyway.
    const CURLcode no_directory =
        curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (no_directory != CURLE_OK && no_directory != CURLE_NOT_BUILT_IN) {
      throw Error("Не удалось соединиться с порталом");
    }
  }
}

}  // namespace lumaret
