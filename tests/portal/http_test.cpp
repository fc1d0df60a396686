#include "portal/http.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/manifest.h"
#include "core/text.h"
#include "core/versions.h"
#include "portal/session.h"
#include "portal/signing.h"
#include "support/expect_error.h"
#include "support/platform/temp_dir.h"
#include "support/portal/portal_fixture.h"
#include "support/test_settings.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using devportal::BodyFault;
using devportal::Fault;
using test::error_of;
using test::PortalFixture;
using test::TempDir;

constexpr std::uint64_t kGiB = 0x40000000;

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A self-signed CA certificate that has signed nothing the portal uses.
std::string unrelated_ca_pem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Unrelated CA"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

class HttpTest : public testing::Test {
 protected:
  HttpTest() {
    publish::PackageSpec spec;
    spec.component = "schedule";
    spec.kind = "core";
    spec.version = "1.4.0";
    spec.files = {{"halvarde-core.exe", std::string(5000, 'c') + "core"}};
    package = portal.publish(spec);
  }

  std::string file_url() const { return portal.url(package.manifest.at("url")); }
  std::uint64_t zip_size() const { return package.zip.size(); }

  // A target that already holds other content, to show a failed download leaves it alone.
  fs::path existing_target() const { return dir.write("work/schedule.zip", "previous"); }

  void expect_untouched(const fs::path& target) const {
    EXPECT_EQ(test::read_text(target), "previous");
    EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"schedule.zip"});
  }

  PortalFixture portal;
  TempDir dir;
  publish::Package package;
  Http http{portal.origin()};
};

TEST_F(HttpTest, OnlyTheTrustedOriginMakesAClient) {
  const std::string origin = portal.origin();
  EXPECT_EQ(Http(origin).origin, origin);
  const std::string others[] = {
      origin + "/",
      "http" + origin.substr(5),
      "https://localhost:" + std::to_string(portal.portal().port()),
      origin + "0",
      "",
  };
  for (const std::string& other : others) {
    EXPECT_EQ(error_of([&] { Http{other}; }), "Недоверенный адрес портала") << other;
  }
}

TEST_F(HttpTest, UrlsOutsideThePortalAndOtherMethodsAreRefusedBeforeSending) {
  const std::string origin = portal.origin();
  const std::string refused[] = {
      origin,                             // no path at all
      origin + "0/api/v1/setup/catalog",  // a longer port
      origin + ".example.test/api",       // a longer host name
      origin + "@example.test/api",       // a user name
      origin + "/api#fragment",
      "http" + origin.substr(5) + "/api",
      "https://localhost:" + std::to_string(portal.portal().port()) + "/api",
      origin + "/api path",
      origin + "/api\r\nX-Injected: 1",
  };
  for (const std::string& url : refused) {
    EXPECT_EQ(error_of([&] { http.request(url, "GET", "", {}, 1024, 10); }),
              "Адрес запроса вне доверенного HTTPS-портала")
        << url;
  }
  for (const char* method : {"PUT", "DELETE", "get", "GET "}) {
    EXPECT_EQ(error_of([&] { http.request(file_url(), method, "", {}, kGiB, 10); }),
              "Адрес запроса вне доверенного HTTPS-портала")
        << method;
  }
  EXPECT_EQ(error_of([&] { http.request(file_url(), "GET", "", {}, kGiB + 1, 10); }),
            "Неверное ограничение HTTP");
  EXPECT_EQ(portal.request_count(), 0u);
}

TEST_F(HttpTest, AnswerOfExactlyTheLimitArrivesAndOneByteMoreAborts) {
  const Response exact = http.request(file_url(), "GET", "", {}, zip_size(), 10);
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body, package.zip);
  EXPECT_EQ(error_of([&] { http.request(file_url(), "GET", "", {}, zip_size() - 1, 10); }),
            "HTTP-ответ больше допустимого");
}

TEST_F(HttpTest, FaultyAnswersToRequestsFail) {
  // Only the slow answer meets its time-out: the others get time enough to move 16 MiB
  // through TLS on a slow machine, so what ends them is the fault itself.
  struct Case {
    const char* name;
    Fault fault;
    std::uint64_t limit;
    long timeout_seconds;
    const char* message;
  };
  const Case cases[] = {
      {"oversized", Fault{.body_fault = BodyFault::oversized}, 16777216, 60,
       "HTTP-ответ больше допустимого"},
      {"interrupted", Fault{.body_fault = BodyFault::interrupted}, kGiB, 60,
       "Не удалось соединиться с порталом"},
      {"slower than the time-out", Fault{.delay = std::chrono::seconds(4)}, kGiB, 1,
       "Не удалось соединиться с порталом"},
  };
  for (const Case& c : cases) {
    portal.add_fault(c.fault);
    EXPECT_EQ(
        error_of([&] { http.request(file_url(), "GET", "", {}, c.limit, c.timeout_seconds); }),
        c.message)
        << c.name;
    portal.clear_faults();
  }
}

TEST_F(HttpTest, StatusesAndRedirectsAreReturnedUnjudged) {
  portal.add_fault(Fault{.path = "/api/v1/setup/files/", .redirect = portal.url("/elsewhere")});
  const Response redirect = http.request(file_url(), "GET", "", {}, kGiB, 10);
  EXPECT_EQ(redirect.status, 302);
  portal.clear_faults();

  portal.add_fault(Fault{.status = 503});
  EXPECT_EQ(http.request(file_url(), "GET", "", {}, kGiB, 10).status, 503);

  // The redirect was not followed: the portal saw one request for each call.
  const auto requests = portal.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, package.manifest.at("url"));
}

TEST_F(HttpTest, RequestSendsTheBodyAndTheFixedHeaders) {
  const std::string refresh = portal.url("/api/v1/auth/refresh");
  const Response post = http.request(refresh, "POST", R"({"device_id":"d","refresh_token":"r"})",
                                     {{"Content-Type", "application/json"}}, 65536, 10);
  EXPECT_EQ(post.status, 401);  // a refresh token the portal does not know
  http.request(refresh, "POST", "", {}, 65536, 10);
  http.request(file_url(), "GET", "ignored for GET", {{"X-Trace", "value: with colon"}}, kGiB, 10);

  const auto requests = portal.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"device_id":"d","refresh_token":"r"})");
  EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].headers.at("Content-Length"), "0");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[2].headers.at("X-Trace"), "value: with colon");
  for (const auto& request : requests) {
    EXPECT_EQ(request.headers.at("User-Agent"), "LumaretUpdater/1");
    EXPECT_EQ(request.headers.at("Accept-Encoding"), "identity");
  }
}

TEST_F(HttpTest, TheTargetIsSentExactlyAsGivenWithItsDotSegments) {
  const std::string targets[] = {
      "/api/v1/setup/files/../account?channel=testing",
      "/api/v1/setup/files/./x.zip",
      "/api/v1/updates/files/a/..",
      "/api/v1/setup/files/%2e%2e/account",
  };
  for (const std::string& target : targets) {
    http.request(portal.url(target), "GET", "", {}, 65536, 10);
    const auto requests = portal.requests();
    ASSERT_FALSE(requests.empty()) << target;
    EXPECT_EQ(requests.back().target, target);
    EXPECT_EQ(Http::uri(portal.url(target)), target);
  }
}

TEST_F(HttpTest, HeadersThatCouldInjectALineAreRefusedBeforeSending) {
  const Headers refused[] = {
      {{"X-Name\r\nX-Injected", "1"}},       {{"X-Name\nX-Injected", "1"}},    {{"X-Name:", "1"}},
      {{"X-Name", "1\r\nX-Injected: 1"}},    {{"X-Name", "1\nX-Injected: 1"}}, {{"X-Name", "1\r"}},
      {{"Accept", "*/*"}, {"X-Name", "\n"}},
  };
  const fs::path target = existing_target();
  for (const Headers& headers : refused) {
    const std::string shown = headers.rbegin()->first + "=" + headers.rbegin()->second;
    EXPECT_EQ(error_of([&] { http.request(file_url(), "GET", "", headers, kGiB, 10); }),
              "Неверный HTTP-заголовок")
        << shown;
    EXPECT_EQ(error_of([&] { http.download(file_url(), target, zip_size(), headers, 10); }),
              "Неверный HTTP-заголовок")
        << shown;
  }
  EXPECT_EQ(portal.request_count(), 0u);
  expect_untouched(target);
}

TEST_F(HttpTest, DownloadWritesExactlyTheBodyAndLeavesNothingElse) {
  const fs::path fresh = dir / "new/dir/schedule.zip";
  http.download(file_url(), fresh, zip_size(), {}, 10);
  EXPECT_EQ(test::read_text(fresh), package.zip);
  EXPECT_EQ(names_in(fresh.parent_path()), std::set<std::string>{"schedule.zip"});

  const fs::path replaced = existing_target();
  http.download(file_url(), replaced, zip_size(), {}, 10);
  EXPECT_EQ(test::read_text(replaced), package.zip);
  EXPECT_EQ(names_in(replaced.parent_path()), std::set<std::string>{"schedule.zip"});
}

TEST_F(HttpTest, FailedDownloadsLeaveTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* name;
    Fault fault;
    const char* message;
  };
  const std::string files = "/api/v1/setup/files/";
  const Case cases[] = {
      {"one byte short", Fault{.body_fault = BodyFault::shortened},
       "Размер загрузки не совпадает с подписанным пакетом"},
      {"one byte long", Fault{.body_fault = BodyFault::lengthened}, "Загрузка пакета не завершена"},
      {"interrupted", Fault{.body_fault = BodyFault::interrupted}, "Загрузка пакета не завершена"},
      {"redirected", Fault{.redirect = portal.url(files + "other.zip")}, "Портал вернул HTTP 302"},
      {"not found", Fault{.status = 404}, "Портал вернул HTTP 404"},
      {"slower than the time-out", Fault{.delay = std::chrono::seconds(4)},
       "Загрузка пакета не завершена"},
  };
  const fs::path target = existing_target();
  for (const Case& c : cases) {
    portal.add_fault(c.fault);
    EXPECT_EQ(error_of([&] { http.download(file_url(), target, zip_size(), {}, 1); }), c.message)
        << c.name;
    expect_untouched(target);
    portal.clear_faults();
  }
}

TEST_F(HttpTest, DownloadArgumentsAreCheckedBeforeSending) {
  const fs::path target = existing_target();
  const std::pair<std::string, std::uint64_t> refused[] = {
      {file_url(), 0},
      {file_url(), kGiB + 1},
      {portal.origin(), zip_size()},
      {file_url() + "#part", zip_size()},
      {"https://localhost:" + std::to_string(portal.portal().port()) + "/x.zip", zip_size()},
  };
  for (const auto& [url, size] : refused) {
    EXPECT_EQ(error_of([&] { http.download(url, target, size, {}, 10); }),
              "Неверный адрес или размер скачивания")
        << url << " " << size;
  }
  EXPECT_EQ(portal.request_count(), 0u);
  expect_untouched(target);
}

TEST_F(HttpTest, APortalCertificateOutsideTheConfiguredTrustIsRefused) {
  BuildSettings other = build_settings();
  other.ca_bundle = dir.write("unrelated-ca.pem", unrelated_ca_pem()).string();
  test::SettingsOverride unrelated(other);
  EXPECT_EQ(error_of([&] { http.request(file_url(), "GET", "", {}, kGiB, 10); }),
            "Не удалось соединиться с порталом");
  const fs::path target = existing_target();
  EXPECT_EQ(error_of([&] { http.download(file_url(), target, zip_size(), {}, 10); }),
            "Загрузка пакета не завершена");
  expect_untouched(target);
  EXPECT_EQ(portal.request_count(), 0u);
}

TEST_F(HttpTest, CatalogAnswersWithAManifestSignedByTheReleaseKey) {
  const std::string url = portal.url(
      "/api/v1/setup/catalog?arch=amd64&channel=stable"
      "&component=schedule&kind=core");
  const Response answer = http.request(url, "GET", "", {}, 16777216, 30);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string envelope = nlohmann::json::parse(answer.body).at("signed_manifest");
  const Manifest manifest =
      verify_signed_manifest(envelope, base64url_decode(build_settings().trust_key), true);
  EXPECT_EQ(manifest.component, "schedule");
  EXPECT_EQ(manifest.version, "1.4.0");
  EXPECT_EQ(manifest.sha256, package.sha256());
  EXPECT_EQ(manifest.size, zip_size());
  EXPECT_EQ(manifest.url, "/api/v1/setup/files/" + package.sha256() + ".zip");

  // What the catalog relies on the portal for without a session.
  const std::pair<std::string, int> statuses[] = {
      {"?arch=amd64&channel=testing&component=schedule&kind=core", 401},
      {"?arch=amd64&channel=stable&component=calendar&kind=core", 401},
      {"?arch=arm64&channel=stable&component=schedule&kind=core", 404},
      {"?arch=amd64&channel=stable&component=schedule&kind=core&version=1.3.9", 404},
  };
  for (const auto& [query, status] : statuses) {
    EXPECT_EQ(
        http.request(portal.url("/api/v1/setup/catalog" + query), "GET", "", {}, 65536, 30).status,
        status)
        << query;
  }
}

// What a faulty catalog answer makes of the envelope: the code of the DiagnosticError its
// verification throws, or the manifest's version when it verifies.
TEST_F(HttpTest, CatalogFaultsChangeTheSignedManifest) {
  struct Case {
    const char* name;
    Fault fault;
    const char* outcome;
  };
  const Case cases[] = {
      {"another version", Fault{.manifest_patch = {{"version", "9.9.9"}}}, "9.9.9"},
      {"expired", Fault{.expires_in = -10}, "manifest_expired"},
      {"one day exactly", Fault{.expires_in = 86400}, "1.4.0"},
      // A minute over a day: the client verifies a second or so after the portal signed, so
      // one second over could pass; the exact boundary is the manifest tests' business.
      {"lives too long", Fault{.expires_in = 86460}, "manifest_expired"},
      {"no expiry", Fault{.manifest_patch = {{"expires_at", nullptr}}}, "manifest_expired"},
      {"tampered", Fault{.body_fault = BodyFault::tampered}, "manifest_signature_invalid"},
      {"another key", Fault{.signing_seed = std::vector<unsigned char>(32, 7)},
       "manifest_signature_invalid"},
  };
  const std::string url =
      portal.url("/api/v1/setup/catalog?arch=amd64&channel=stable&component=schedule&kind=core");
  const std::vector<unsigned char> trust_key = base64url_decode(build_settings().trust_key);
  for (const Case& c : cases) {
    portal.add_fault(c.fault);
    const Response answer = http.request(url, "GET", "", {}, 16777216, 30);
    portal.clear_faults();
    ASSERT_EQ(answer.status, 200) << c.name;
    const std::string envelope = nlohmann::json::parse(answer.body).at("signed_manifest");
    std::string outcome;
    try {
      outcome = verify_signed_manifest(envelope, trust_key, true).version;
    } catch (const DiagnosticError& e) {
      outcome = e.code;
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

// The session the application would hold for a login, as the updater reads it.
Session session_of(const publish::Login& login, const std::string& origin, const TempDir& dir) {
  dir.write("account/portal-state.json", publish::session_document(login, origin).dump());
  return read_session(dir / "account");
}

TEST_F(HttpTest, SignedRequestsAreCheckedByThePortal) {
  publish::PackageSpec calendar;
  calendar.component = "calendar";
  calendar.kind = "core";
  calendar.version = "2.0.0";
  calendar.channel = "testing";
  calendar.files = {{"lumaret-calendar-core-windows-amd64.exe", "calendar core"}};
  const publish::Package testing_package = portal.publish(calendar);
  const publish::Login tester = portal.add_account("tester@example.test", {"stable", "testing"});
  const publish::Login stable_only = portal.add_account("stable@example.test", {"stable"});
  TempDir tester_dir;
  TempDir stable_dir;
  const Session tester_session = session_of(tester, portal.origin(), tester_dir);
  const Session stable_session = session_of(stable_only, portal.origin(), stable_dir);

  const std::string catalog =
      portal.url("/api/v1/setup/catalog?arch=amd64&channel=testing&component=calendar&kind=core");
  const std::string file = portal.url(testing_package.manifest.at("url"));
  const auto get = [&](const std::string& url, const Headers& headers) {
    return http.request(url, "GET", "", headers, 16777216, 30).status;
  };

  const Headers signed_headers = sign_request(tester_session, catalog);
  EXPECT_EQ(get(catalog, signed_headers), 200);
  EXPECT_EQ(get(catalog, signed_headers), 401) << "a replayed nonce";
  EXPECT_EQ(get(catalog, {}), 401) << "unsigned";
  EXPECT_EQ(get(catalog, sign_request(stable_session, catalog)), 403) << "no testing access";
  EXPECT_EQ(get(catalog + "&version=2.0.0", sign_request(tester_session, catalog)), 401)
      << "signed for another target";
  // Every byte the signing lets through reaches the portal as it was signed.
  const std::string odd = catalog + "&x=!$'()*+,-.:;<=>@[\\]^_`{|}~\"%zz";
  EXPECT_EQ(get(odd, sign_request(tester_session, odd)), 200) << odd;
  Headers forged = sign_request(tester_session, catalog);
  forged["X-Halvarde-Fingerprint"] = "another";
  EXPECT_EQ(get(catalog, forged), 401) << "another fingerprint";
  Headers stale = sign_request(tester_session, catalog);
  stale["X-Halvarde-Timestamp"] = std::to_string(now_epoch() - 3600);
  EXPECT_EQ(get(catalog, stale), 401) << "an old timestamp";

  EXPECT_EQ(get(file, {}), 401) << "a testing package without a signature";
  const fs::path target = dir / "calendar.zip";
  http.download(file, target, testing_package.zip.size(), sign_request(tester_session, file), 30);
  EXPECT_EQ(test::read_text(target), testing_package.zip);

  const std::string account = portal.url("/api/v1/setup/account?channel=testing");
  const Response answer =
      http.request(account, "GET", "", sign_request(stable_session, account), 16384, 8);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(nlohmann::json::parse(answer.body), nlohmann::json({{"channel", "testing"},
                                                                {"email", "stable@example.test"},
                                                                {"channel_allowed", false}}));
}

TEST(HttpText, EscapeKeepsOnlyUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" ", "%20"},
      {"~", "~"},
      {"я", "%D1%8F"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a&b=c/d?e#f+g%", "a%26b%3Dc%2Fd%3Fe%23f%2Bg%25"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(Http::escape(text), escaped) << text;
}

TEST(HttpText, UriIsPathAndQueryAsSent) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"ab", "/"},
      {"https://", "/"},
      {"https://portal.example", "/"},
      {"https://portal.example/", "/"},
      {"https://portal.example:8443/api/v1/setup/catalog?arch=amd64&channel=stable",
       "/api/v1/setup/catalog?arch=amd64&channel=stable"},
      {"https://portal.example/a%2Fb/../c?x=%20", "/a%2Fb/../c?x=%20"},
      {"no-scheme/path", "/"},
  };
  for (const auto& [url, target] : cases) EXPECT_EQ(Http::uri(url), target) << url;
  for (const char* url : {"https://portal.example/a#b", "https://portal.example/a?q=1#"}) {
    EXPECT_EQ(error_of([&] { Http::uri(url); }), "Недопустимый URL с фрагментом") << url;
  }
}

}  // namespace
}  // namespace lumaret
