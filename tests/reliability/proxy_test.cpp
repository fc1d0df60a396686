#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "portal/dev_portal.h"
#include "portal/http.h"
#include "reliability/system_proxy.h"
#include "reliability/tunnel_proxy.h"
#include "setup/setup.h"
#include "support/expect_error.h"
#include "support/makers/installation_maker.h"
#include "support/makers/release_maker.h"
#include "support/makers/session_maker.h"
#include "support/makers/tree_snapshot.h"
#include "support/platform/environment.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/portal_fixture.h"
#include "support/rows.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::row_of;
using test::TunnelProxy;

constexpr const char* kCannotConnect = "Не удалось соединиться с порталом";
constexpr const char* kDownloadFailed = "Загрузка пакета не завершена";
const test::Release kSchedule{.component = "schedule", .version = "1.3.0"};

// The development portal, an installation signed in to it with a schedule core 1.3.0 on offer,
// and a tunnelling proxy set as this system's users set one.
class ProxyScene {
 public:
  ProxyScene() : root(dir / "scene"), installation(root), system_proxy(proxy.address()) {
    const publish::Login login = portal.add_account();
    test::write_plain_session(root / "data", test::session_document(test::session_spec(login)));
    portal.publish(test::release_spec(kSchedule));
  }

  Config config() const {
    Config result;
    result.install_dir = root / "program";
    result.data_dir = root / "data";
    result.mode = "update";
    result.channel = "stable";
    return result;
  }

  // The tree without the lock files an apply opens and the state directories it leaves for
  // them.
  test::Tree tree() const {
    test::Tree kept;
    for (const auto& [name, digest] : test::snapshot(root)) {
      if (name.ends_with(".lock")) continue;
      if (digest == "dir" && name.ends_with("runtime/lumaret-updater/transactions")) continue;
      kept.emplace(name, digest);
    }
    return kept;
  }

  test::PortalFixture portal;  // first: the settings name its origin before any `Setup`
  test::TempDir dir;
  const fs::path root;
  test::Installation installation;
  TunnelProxy proxy;
  test::ScopedSystemProxy system_proxy;
};

TEST(ThroughAProxy, ACheckAndAnApplyReachThePortalOnlyThroughTheTunnel) {
  ProxyScene scene;
  lumaret::Setup setup(scene.config(), test::dev_release_public_text());
  setup.check();
  ASSERT_EQ(row_of(setup, "schedule").status, "update") << row_of(setup, "schedule").detail;
  setup.apply({"schedule"}, false, {});
  setup.check();
  EXPECT_EQ(row_of(setup, "schedule").status, "up_to_date");
  EXPECT_EQ(row_of(setup, "schedule").installed_version, "1.3.0");

  // Every request went through a tunnel of its own, none around the proxy.
  EXPECT_GT(scene.portal.request_count(), 3u);
  EXPECT_EQ(static_cast<std::size_t>(scene.proxy.tunnels()), scene.portal.request_count());
  EXPECT_NE(setup.portal.route().kind, platform::ProxyKind::direct);

  // The report names the kind of route and nothing of the proxy itself.
  const nlohmann::json report = setup.diagnose(true);
  EXPECT_EQ(report["proxy"], test::ScopedSystemProxy::kind());
  EXPECT_EQ(report.dump().find(std::to_string(scene.proxy.port())), std::string::npos);
}

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in `directory`: what a
// proxy that answers for the portal itself would present.
std::pair<fs::path, fs::path> impostor_certificate(const fs::path& directory) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 11);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  auto* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(cert.get(), san, -1);
  X509_EXTENSION_free(san);
  X509_sign(cert.get(), key.get(), EVP_sha256());
  const fs::path cert_file = directory / "impostor.pem";
  const fs::path key_file = directory / "impostor.key";
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_out(BIO_new_file(cert_file.string().c_str(), "w"),
                                                     &BIO_free);
  PEM_write_bio_X509(cert_out.get(), cert.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> key_out(BIO_new_file(key_file.string().c_str(), "w"),
                                                    &BIO_free);
  PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return {cert_file, key_file};
}

struct Misbehaviour {
  std::string name;
  std::function<void(ProxyScene&)> arrange;
  bool tunnel_opened = false;  // whether a tunnel is opened, to a server other than the portal
};

// A check made through the working proxy, then a proxy that fails: a new check records the
// message in the row, a request throws it, and the apply of the checked offer fails with the
// download's message and leaves the installation as it was.
TEST(ThroughAProxy, AProxyThatFailsTheTunnelEndsWithTheMessageAndChangesNothing) {
  std::unique_ptr<devportal::Portal> impostor;
  const std::vector<Misbehaviour> cases = {
      {"refuses the tunnel", [](ProxyScene& s) { s.proxy.set_mode(TunnelProxy::Mode::refuse); }},
      {"closes early", [](ProxyScene& s) { s.proxy.set_mode(TunnelProxy::Mode::close_early); }},
      {"answers with a redirect",
       [](ProxyScene& s) { s.proxy.set_mode(TunnelProxy::Mode::redirect); }},
      {"wants credentials we cannot give",
       [](ProxyScene& s) { s.proxy.set_mode(TunnelProxy::Mode::demand_credentials); }},
      {"sends its own certificate for the portal's name",
       [&impostor](ProxyScene& s) {
         devportal::Options options;
         options.store = s.dir / "impostor-store";
         fs::create_directories(options.store);
         std::tie(options.certificate, options.private_key) = impostor_certificate(s.dir.path());
         options.release_key = fs::path(LUMARET_TEST_SOURCE_DIR) / "tools/devkeys/release-dev.pem";
         options.lifetime = std::chrono::seconds(120);
         impostor = std::make_unique<devportal::Portal>(options);
         s.proxy.divert_to(impostor->port());
       },
       true},
  };
  for (const Misbehaviour& item : cases) {
    SCOPED_TRACE(item.name);
    ProxyScene scene;
    lumaret::Setup checked(scene.config(), test::dev_release_public_text());
    checked.check();
    ASSERT_EQ(row_of(checked, "schedule").status, "update");
    const int tunnels = scene.proxy.tunnels();
    const std::size_t served = scene.portal.request_count();
    item.arrange(scene);
    const test::Tree before = scene.tree();

    lumaret::Setup again(scene.config(), test::dev_release_public_text());
    again.check();
    EXPECT_EQ(row_of(again, "schedule").detail, kCannotConnect);
    const Http http(scene.portal.origin());
    EXPECT_EQ(test::error_of([&] {
                http.request(scene.portal.url("/api/v1/setup/account"), "GET", "", {}, 16384, 10);
              }),
              kCannotConnect);
    EXPECT_EQ(test::error_of([&] { checked.apply({"schedule"}, false, {}); }), kDownloadFailed);

    EXPECT_EQ(scene.tree(), before);
    EXPECT_EQ(scene.portal.request_count(), served);
    EXPECT_EQ(scene.proxy.tunnels() > tunnels, item.tunnel_opened);
    for (const std::string& head : scene.proxy.requests()) {
      EXPECT_EQ(head.find("Proxy-Authorization: Basic"), std::string::npos) << head;
    }
    if (impostor) {
      EXPECT_EQ(impostor->requests().size(), 0u);
    }
    impostor.reset();
  }
}

// Credentials in curl's variable go to the proxy by NTLM or Negotiate only: a proxy that asks
// for Basic, curl's default, which would send them in the clear, gets none.
TEST(ThroughAProxy, BasicAuthenticationIsNeverSentEvenWithCredentials) {
  test::PortalFixture portal;
  TunnelProxy proxy;
  proxy.set_mode(TunnelProxy::Mode::demand_basic);
  std::vector<std::unique_ptr<test::ScopedVariable>> variables;
  for (const char* const* name = test::proxy_variables(); *name != nullptr; ++name) {
    variables.push_back(std::make_unique<test::ScopedVariable>(*name, std::nullopt));
  }
  variables.push_back(std::make_unique<test::ScopedVariable>(
      "https_proxy", "http://user:secret@127.0.0.1:" + std::to_string(proxy.port())));
  const Http http(portal.origin());
  EXPECT_EQ(test::error_of([&] {
              http.request(portal.url("/api/v1/setup/account"), "GET", "", {}, 16384, 10);
            }),
            kCannotConnect);
  ASSERT_FALSE(proxy.requests().empty());
  for (const std::string& head : proxy.requests()) {
    EXPECT_EQ(head.find("Basic"), std::string::npos) << head;
    EXPECT_EQ(head.find("dXNlcjpzZWNyZXQ"), std::string::npos) << head;  // "user:secret"
  }
  EXPECT_EQ(portal.request_count(), 0u);
}

TEST(ThroughAProxy, AProxyThatCannotBeReachedEndsWithTheMessage) {
  std::optional<int> closed_port;
  {
    const TunnelProxy gone;
    closed_port = gone.port();
  }
  test::PortalFixture portal;
  const test::ScopedSystemProxy system_proxy("http://127.0.0.1:" + std::to_string(*closed_port));
  const Http http(portal.origin());
  EXPECT_EQ(test::error_of([&] {
              http.request(portal.url("/api/v1/setup/account"), "GET", "", {}, 16384, 10);
            }),
            kCannotConnect);
  EXPECT_EQ(portal.request_count(), 0u);
}

}  // namespace
}  // namespace lumaret
