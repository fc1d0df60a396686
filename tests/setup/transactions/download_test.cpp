#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "core/versions.h"
#include "setup/setup.h"
#include "setup/transactions/transaction.h"
#include "setup/transactions/transaction_scene.h"
#include "support/expect_error.h"
#include "support/makers/pe_maker.h"
#include "support/portal/signer.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::outcome_of;
using test::Release;
using test::Scene;

// The download requests of the package files the portal received.
std::vector<devportal::RecordedRequest> file_requests(const Scene& scene) {
  std::vector<devportal::RecordedRequest> found;
  for (const auto& request : scene.portal.requests()) {
    if (request.target.starts_with("/api/v1/setup/files/")) found.push_back(request);
  }
  return found;
}

// The package of a checked row is downloaded into the work area, extracted and checked; the
// active installation is not touched.
TEST(DownloadTest, DownloadsVerifiesAndExtractsIntoTheWorkArea) {
  Scene scene;
  scene.publish({.component = "schedule", .version = "1.3.0"});
  auto setup = scene.checked();
  const test::TempDir work;
  const test::Tree before = scene.snapshot();
  test::ProgressLog progress;

  std::vector<std::pair<std::uint64_t, std::uint64_t>> bytes;  // done, total
  const fs::path extracted = download_package(
      *setup, test::row_of(*setup, "schedule"), work.path(), progress.callback(),
      [&](std::uint64_t done, std::uint64_t total) { bytes.emplace_back(done, total); });

  EXPECT_EQ(progress.lines, (std::vector<std::string>{"Загрузка: schedule", "Проверка: schedule"}));
  EXPECT_EQ(extracted, work / "schedule");
  EXPECT_TRUE(fs::is_regular_file(work / "schedule.zip"));
  const Manifest& manifest = test::row_of(*setup, "schedule").manifest;
  // The download's bytes up to the package's size, then the extraction's up to what it unpacks.
  std::uint64_t unpacked = 0;
  for (const auto& [name, info] : manifest.files) unpacked += info.size;
  ASSERT_FALSE(bytes.empty());
  const auto extraction = std::find_if(bytes.begin(), bytes.end(), [&](const auto& report) {
    return report.second != manifest.size;
  });
  ASSERT_NE(extraction, bytes.begin()) << "no download bytes";
  ASSERT_NE(extraction, bytes.end()) << "no extraction bytes";
  EXPECT_EQ(*(extraction - 1), std::make_pair(manifest.size, manifest.size));
  EXPECT_EQ(bytes.back(), std::make_pair(unpacked, unpacked));
  for (auto report = bytes.begin() + 1; report != bytes.end(); ++report) {
    if (report != extraction) {
      EXPECT_GT(report->first, (report - 1)->first) << "bytes only grow";
    }
    EXPECT_LE(report->first, report->second);
  }
  for (auto report = extraction; report != bytes.end(); ++report) {
    EXPECT_EQ(report->second, unpacked);
  }
  EXPECT_EQ(test::snapshot(extracted),
            (test::Tree{{"halvarde-core.exe", manifest.files.at("halvarde-core.exe").sha256}}));
  EXPECT_EQ(scene.snapshot(), before);
}

// Requests for the testing channel and for the calendar core carry the session's signed
// headers; the stable shell and schedule packages are fetched without them.
TEST(DownloadTest, SignsTheDownloadWhereThePortalMustKnowTheUser) {
  struct Case {
    std::string component;
    std::string channel;
    bool signed_request;
  };
  const Case cases[] = {
      {"shell", "stable", false},
      {"schedule", "stable", false},
      {"calendar", "stable", true},
      {"schedule", "testing", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component + " on " + c.channel);
    Scene scene;
    scene.sign_in({"stable", "testing"});
    scene.publish({.component = c.component,
                   .version = c.component == "shell" ? "2.1.0" : "1.3.0",
                   .channel = c.channel});
    auto setup = scene.checked("update", c.channel);
    const test::TempDir work;
    download_package(*setup, test::row_of(*setup, c.component), work.path(), {});

    const auto requests = file_requests(scene);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 200);
    for (const char* header : {"Authorization", "X-Halvarde-Device-ID", "X-Halvarde-Signature"}) {
      EXPECT_EQ(requests[0].headers.contains(header), c.signed_request) << header;
    }
  }
}

// The envelope is verified once more before anything is downloaded: it must still be valid
// and name the package and component of the checked row.
TEST(DownloadTest, RefusesAnEnvelopeThatNoLongerFitsTheRow) {
  Scene scene;
  scene.sign_in();
  scene.publish({.component = "schedule", .version = "1.3.0"});
  scene.publish({.component = "calendar", .version = "1.3.0"});
  auto setup = scene.checked();
  const Row& schedule = test::row_of(*setup, "schedule");

  Row other_component = schedule;
  other_component.signed_manifest = test::row_of(*setup, "calendar").signed_manifest;
  Row other_package = schedule;
  other_package.manifest.sha256 = test::row_of(*setup, "calendar").manifest.sha256;
  Row expired = schedule;
  {
    const std::string& envelope = schedule.signed_manifest;
    const std::vector<unsigned char> bytes =
        base64url_decode(envelope.substr(0, envelope.find('.')));
    json document = json::parse(bytes.begin(), bytes.end());
    document["expires_at"] = now_epoch() - 60;
    expired.signed_manifest = test::envelope_from_json(document);
  }

  const test::TempDir work;
  EXPECT_EQ(outcome_of([&] { download_package(*setup, other_component, work.path(), {}); }),
            "План обновления изменился");
  EXPECT_EQ(outcome_of([&] { download_package(*setup, other_package, work.path(), {}); }),
            "План обновления изменился");
  const auto failure =
      test::diagnostic_of([&] { download_package(*setup, expired, work.path(), {}); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, "manifest_expired");
  EXPECT_TRUE(file_requests(scene).empty());
  EXPECT_TRUE(fs::is_empty(work.path()));
}

// The shell's "package.json" must describe the package itself and start at "main.js"; a clean
// installation also needs "lumaretSetupSchema" 1, an update does not.
TEST(DownloadTest, ChecksTheShellDescription) {
  struct Case {
    std::string name;
    std::string mode;
    std::string description;  // the package's "package.json"
    std::string expected;
  };
  const auto described = [](json document) { return document.dump(2) + "\n"; };
  const json plain = {{"name", "lumaret-desktop"}, {"version", "2.1.0"}, {"main", "main.js"}};
  json with_schema = plain;
  with_schema["lumaretSetupSchema"] = 1;
  json schema_two = plain;
  schema_two["lumaretSetupSchema"] = 2;
  const auto with_schema_value = [&](json value) {
    json document = plain;
    document["lumaretSetupSchema"] = std::move(value);
    return described(document);
  };
  json other_main = plain;
  other_main["main"] = "app.js";
  json other_name = plain;
  other_name["name"] = "other-app";
  json other_version = plain;
  other_version["version"] = "2.1.1";
  json numeric_name = plain;
  numeric_name["name"] = 7;
  const std::vector<Case> cases = {
      {"update without the schema", "update", described(plain), test::kNoError},
      {"another entry script", "update", described(other_main), "Неверный пакет оболочки"},
      {"another name", "update", described(other_name), "Неверный пакет оболочки"},
      {"a name that is no text", "update", described(numeric_name), "Неверный пакет оболочки"},
      {"another version", "update", described(other_version), "Неверный пакет оболочки"},
      {"install with the schema", "install", described(with_schema), test::kNoError},
      {"install without the schema", "install", described(plain),
       "Пакет не поддерживает выбор каталога данных"},
      {"install with schema 2", "install", described(schema_two),
       "Пакет не поддерживает выбор каталога данных"},
      {"install with schema 1.0", "install", with_schema_value(1.0), test::kNoError},
      {"install with schema 1.9", "install", with_schema_value(1.9),
       "Пакет не поддерживает выбор каталога данных"},
      {"install with the schema as text", "install", with_schema_value("1"),
       "Пакет не поддерживает выбор каталога данных"},
      {"install with the schema true", "install", with_schema_value(true),
       "Пакет не поддерживает выбор каталога данных"},
      {"install with the schema null", "install", with_schema_value(nullptr),
       "Пакет не поддерживает выбор каталога данных"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool install = c.mode == "install";
    std::optional<test::InstallationSpec> spec;
    if (!install) spec = test::InstallationSpec{};
    Scene scene(spec);
    const Release release{.component = "shell",
                          .kind = install ? "shell-runtime" : "shell-payload",
                          .version = "2.1.0"};
    publish::PackageSpec package = test::release_spec(release);
    package.files[install ? "resources/app/package.json" : "package.json"] = c.description;
    scene.portal.publish(package);
    auto setup = scene.checked(c.mode);
    const test::TempDir work;

    EXPECT_EQ(outcome_of([&] {
                download_package(*setup, test::row_of(*setup, "shell"), work.path(), {});
              }),
              c.expected);
  }
}

// Every executable of a runtime package is checked for the manifest's architecture, whatever
// the letter case of its extension; other files are not.
TEST(DownloadTest, ChecksTheRuntimeExecutables) {
  std::vector<unsigned char> arm64 = test::pe_bytes({.machine = test::kMachineArm64});
  struct Case {
    std::string file;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"Helper.EXE", std::string(arm64.begin(), arm64.end()),
       "Архитектура PE не совпадает с манифестом"},
      {"helper.exe", "not a program", "Не найден PE-заголовок"},
      {"notes.exe.txt", "not a program", test::kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Scene scene(std::nullopt);
    publish::PackageSpec package =
        test::release_spec({.component = "shell", .kind = "shell-runtime", .version = "2.0.0"});
    package.files[c.file] = c.content;
    scene.portal.publish(package);
    auto setup = scene.checked("install");
    const test::TempDir work;

    EXPECT_EQ(outcome_of([&] {
                download_package(*setup, test::row_of(*setup, "shell"), work.path(), {});
              }),
              c.expected);
  }
}

// A core's self-test must report exactly the signed version.
TEST(DownloadTest, CoreMustReportTheSignedVersion) {
  Scene scene;
  scene.publish({.component = "schedule", .version = "1.3.0", .reported_version = "1.3.0.0"});
  auto setup = scene.checked();
  const test::TempDir work;
  EXPECT_EQ(outcome_of([&] {
              download_package(*setup, test::row_of(*setup, "schedule"), work.path(), {});
            }),
            "Самопроверка не соответствует подписанному ядру");
}

}  // namespace
}  // namespace lumaret
