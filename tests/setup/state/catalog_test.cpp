#include "setup/state/catalog.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "setup/setup.h"
#include "setup/state/catalog_world.h"
#include "support/expect_error.h"

namespace lumaret {
namespace {

using nlohmann::json;
using test::outcome_of;

constexpr char kCatalogPath[] = "/api/v1/setup/catalog";

class CatalogTest : public testing::Test {
 protected:
  CatalogTest() {
    test::sign_in(portal, installation.data_dir, {"stable", "testing"});
    published = test::publish_new(portal, "schedule", "core", "1.2.3");
  }

  // A context for the installation with its architecture settled, as the update check has it.
  lumaret::Setup context(const std::string& channel = "stable") {
    lumaret::Setup setup = test::setup_for(installation, "update", channel);
    setup.arch = "amd64";
    return setup;
  }

  test::TempDir dir;
  test::PortalFixture portal;
  test::Installation installation{dir.path()};
  publish::Package published;
};

TEST_F(CatalogTest, AsksInTheFixedParameterOrderAndSignsOnlyForTestingOrTheCalendar) {
  test::publish_new(portal, "calendar", "core", "1.2.3");
  test::publish_new(portal, "schedule", "core", "1.2.3", "testing");
  struct Case {
    std::string component, version, context_channel, channel, target;
    bool signed_request;
  };
  const std::string base = "/api/v1/setup/catalog?arch=amd64&channel=";
  const std::vector<Case> cases = {
      {"schedule", "", "stable", "", base + "stable&component=schedule&kind=core", false},
      {"schedule", "1.2.3", "stable", "",
       base + "stable&component=schedule&kind=core&version=1.2.3", false},
      {"calendar", "", "stable", "", base + "stable&component=calendar&kind=core", true},
      {"schedule", "", "testing", "", base + "testing&component=schedule&kind=core", true},
      {"schedule", "", "stable", "testing", base + "testing&component=schedule&kind=core", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const lumaret::Setup setup = context(c.context_channel);
    const auto [manifest, envelope] = setup.fetch(c.component, "core", c.version, c.channel);
    const devportal::RecordedRequest request = portal.requests().back();
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.headers.count("Authorization"), c.signed_request ? 1u : 0u);
    EXPECT_EQ(request.status, 200);
    EXPECT_EQ(manifest.component, c.component);
    EXPECT_EQ(manifest.version, "1.2.3");
    EXPECT_EQ(manifest.url, portal.origin() + "/api/v1/setup/files/" + manifest.sha256 + ".zip");
    // The envelope is handed back as received: it verifies to the same package.
    EXPECT_EQ(verify_signed_manifest(envelope, test::dev_release_public(), true).sha256,
              manifest.sha256);
  }
}

TEST_F(CatalogTest, RefusesBeforeSendingAnything) {
  Config keyless = installation.config();
  const lumaret::Setup without_key(keyless, "");
  EXPECT_EQ(outcome_of([&] { without_key.fetch("schedule", "core", "", ""); }),
            "В сборке нет доверенного ключа; доступна только диагностика");

  const lumaret::Setup setup = context();
  EXPECT_EQ(outcome_of([&] { setup.fetch("schedule", "core", "", "beta"); }),
            "Неверный канал каталога");

  // The calendar is always signed: without a stored session the session error stands.
  std::filesystem::remove_all(test::account_dir(installation.data_dir));
  EXPECT_EQ(outcome_of([&] { setup.fetch("calendar", "core", "", ""); }),
            "Нужен вход: сессия Люмарет не найдена");
  EXPECT_EQ(portal.request_count(), 0u);
}

TEST_F(CatalogTest, AnotherStatusThan200IsAnHttpStatusError) {
  const lumaret::Setup setup = context();
  for (const auto& [code, message] :
       std::vector<std::pair<int, std::string>>{{401, "Нужен вход в Люмарет"},
                                                {403, "Нет доступа к выбранному каналу"},
                                                {404, "Пакет недоступен"},
                                                {502, "Портал вернул HTTP 502"},
                                                {302, "Портал вернул HTTP 302"}}) {
    SCOPED_TRACE(code);
    portal.clear_faults();
    portal.add_fault({.path = kCatalogPath, .status = code});
    std::optional<int> status;
    try {
      setup.fetch("schedule", "core", "", "");
    } catch (const HttpStatusError& error) {
      status = error.status;
      EXPECT_EQ(std::string(error.what()), message);
    }
    EXPECT_EQ(status, code);
  }
}

TEST_F(CatalogTest, RefusesAnswersThatAreNotATrustedAnswerToTheQuestion) {
  const lumaret::Setup setup = context();
  const std::string files = "/api/v1/setup/files/" + published.sha256() + ".zip";
  struct Case {
    std::string label;
    devportal::Fault fault;
    std::string version;  // asked for
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"html body", {.body = "<html>busy</html>"}, "", "Портал вернул неверный JSON каталога"},
      {"no envelope", {.body = R"({"manifest":"x"})"}, "", "Неверный подписанный пакет"},
      {"not an object", {.body = "[1,2]"}, "", "Неверный подписанный пакет"},
      {"other version",
       {.manifest_patch = {{"version", "1.2.4"}}},
       "1.2.3",
       "Подписанный пакет не соответствует запросу"},
      {"other channel",
       {.manifest_patch = {{"channel", "testing"}}},
       "",
       "Подписанный пакет не соответствует запросу"},
      {"other arch",
       {.manifest_patch = {{"arch", "arm64"}}},
       "",
       "Подписанный пакет не соответствует запросу"},
      {"further path",
       {.manifest_patch = {{"url", files + "/more"}}},
       "",
       "Неверная подписанная ссылка пакета"},
      {"fragment",
       {.manifest_patch = {{"url", files + "?a#b"}}},
       "",
       "Неверная подписанная ссылка пакета"},
      {"backslash",
       {.manifest_patch = {{"url", files + "?a\\b"}}},
       "",
       "Неверная подписанная ссылка пакета"},
      {"other digest",
       {.manifest_patch = {{"url", "/api/v1/setup/files/" + std::string(64, 'a') + ".zip"}}},
       "",
       "Неверная подписанная ссылка пакета"},
      {"no url", {.manifest_patch = {{"url", nullptr}}}, "", "Неверная подписанная ссылка пакета"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    portal.clear_faults();
    portal.add_fault(c.fault);
    EXPECT_EQ(outcome_of([&] { setup.fetch("schedule", "core", c.version, ""); }), c.expected);
  }
}

TEST_F(CatalogTest, EnvelopeMustVerifyAndExpireWithinADay) {
  const lumaret::Setup setup = context();
  struct Case {
    std::string label;
    devportal::Fault fault;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"two days ahead", {.expires_in = 2 * 86400}, "manifest_expired"},
      {"expired", {.expires_in = -60}, "manifest_expired"},
      {"unrelated key", {.signing_seed = test::unrelated_seed()}, "manifest_signature_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    portal.clear_faults();
    portal.add_fault(c.fault);
    const auto failure = test::diagnostic_of([&] { setup.fetch("schedule", "core", "", ""); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, c.code);
  }
}

TEST_F(CatalogTest, AcceptsAQueryAfterTheDigestPath) {
  const std::string files = "/api/v1/setup/files/" + published.sha256() + ".zip?download=1";
  portal.add_fault({.manifest_patch = {{"url", files}}});
  const lumaret::Setup setup = context();
  EXPECT_EQ(setup.fetch("schedule", "core", "", "").first.url, portal.origin() + files);
}

TEST(StatusText, NamesTheStatusesTheCatalogUses) {
  for (const auto& [code, message] :
       std::vector<std::pair<int, std::string>>{{401, "Нужен вход в Люмарет"},
                                                {403, "Нет доступа к выбранному каналу"},
                                                {404, "Пакет недоступен"},
                                                {500, "Портал вернул HTTP 500"},
                                                {0, "Портал вернул HTTP 0"},
                                                {-7, "Портал вернул HTTP -7"}}) {
    EXPECT_EQ(status(code), message) << code;
    const HttpStatusError error(code);
    EXPECT_EQ(error.status, code);
    EXPECT_EQ(std::string(error.what()), message) << code;
  }
}

}  // namespace
}  // namespace lumaret
