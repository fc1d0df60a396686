#include "setup/state/catalog.h"
#include "core/json.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "portal/http.h"
#include "portal/session.h"
#include "portal/signing.h"
#include "setup/receipts.h"
#include "setup/setup.h"

namespace lumaret {

namespace {

constexpr std::uint64_t kCatalogLimit = 16777216;
constexpr long kCatalogTimeout = 30;

// The package a manifest describes must be fetched by its digest from the portal's file
// endpoint, optionally with a query; nothing may redirect it to another path or fragment.
bool digest_named(const Manifest& manifest) {
  const std::string expected = "/api/v1/setup/files/" + manifest.sha256 + ".zip";
  const std::string& url = manifest.url;
  if (!url.starts_with(expected)) return false;
  if (url.size() > expected.size() && url[expected.size()] != '?') return false;
  return url.find('#') == std::string::npos && url.find('\\') == std::string::npos;
}

}  // namespace

HttpStatusError::HttpStatusError(int code) : Error(lumaret::status(code)), status(code) {}

std::string status(int code) {
  switch (code) {
    case 401:
      return "Нужен вход в Люмарет";
    case 403:
      return "Нет доступа к выбранному каналу";
    case 404:
      return "Пакет недоступен";
    default:
      return "Портал вернул HTTP " + std::to_string(code);
  }
}

CatalogEntry Setup::fetch(const std::string& component, const std::string& kind,
                          const std::string& version, const std::string& catalog_channel) const {
  if (trust_key_bytes.size() != 32) {
    throw Error("В сборке нет доверенного ключа; доступна только диагностика");
  }
  const std::string asked = catalog_channel.empty() ? channel : catalog_channel;
  if (asked != "stable" && asked != "testing") throw Error("Неверный канал каталога");

  std::string url = portal.origin + "/api/v1/setup/catalog?arch=" + Http::escape(arch) +
                    "&channel=" + Http::escape(asked) + "&component=" + Http::escape(component) +
                    "&kind=" + Http::escape(kind);
  if (!version.empty()) url += "&version=" + Http::escape(version);

  Headers headers;
  if (asked == "testing" || component == "calendar") {
    headers = sign_request(read_session(data_dir / "account"), url);
  }
  const Response response = portal.request(url, "GET", "", headers, kCatalogLimit, kCatalogTimeout);
  if (response.status != 200) throw HttpStatusError(response.status);

  nlohmann::json answer;
  try {
    answer = read_json(response.body);
  } catch (const nlohmann::json::exception&) {
    throw Error("Портал вернул неверный JSON каталога");
  }
  std::string envelope = val(answer, "signed_manifest");
  Manifest manifest = verify_signed_manifest(envelope, trust_key_bytes, true);
  if (manifest.component != component || manifest.kind != kind || manifest.arch != arch ||
      manifest.channel != asked || (!version.empty() && manifest.version != version)) {
    throw Error("Подписанный пакет не соответствует запросу");
  }
  if (!digest_named(manifest)) throw Error("Неверная подписанная ссылка пакета");
  manifest.url = portal.origin + manifest.url;
  return {std::move(manifest), std::move(envelope)};
}

}  // namespace lumaret
