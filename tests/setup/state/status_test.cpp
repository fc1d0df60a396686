#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/updater_identity.h"
#include "setup/setup.h"
#include "setup/state/catalog_world.h"
#include "support/makers/pe_maker.h"
#include "support/platform/links.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::Installation;
using test::InstallationSpec;
using test::nothing_installed;
using test::PackageFiles;

// A complete runtime package whose "version" file holds `version_file`.
PackageFiles runtime_package(const std::string& version_file) {
  PackageFiles files = test::package_files("shell", "shell-runtime");
  const std::vector<unsigned char> exe = test::pe_bytes({});
  files["Lumaret.exe"] = std::string(exe.begin(), exe.end());
  files["locales/en-US.pak"] = "en-US locale\n";
  files["version"] = version_file;
  return files;
}

// A runtime put into the program directory without this updater: the package's runtime
// files, no receipt and no shell pointer.
void place_runtime(const Installation& installation, const PackageFiles& files) {
  for (const auto& [name, content] : files) {
    if (!name.starts_with("resources/app/")) write_atomic(installation.install_dir / name, content);
  }
}

struct RuntimeCase {
  std::string label;
  std::function<void(const Installation&)> damage;
  std::string arch;  // of the setup context; empty: not yet settled
  std::string installed_version, status, integrity;
};

void expect_runtime_rows(const InstallationSpec& spec, bool placed,
                         const std::vector<RuntimeCase>& cases) {
  for (const RuntimeCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const Installation installation(dir.path(), spec);
    if (placed) place_runtime(installation, runtime_package("3.0.0\n"));
    if (c.damage) c.damage(installation);
    lumaret::Setup setup = test::setup_for(installation);
    setup.arch = c.arch;
    const Row row = setup.runtime_status();
    EXPECT_EQ(row.component, "electron");
    EXPECT_EQ(row.installed_version, c.installed_version);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.integrity, c.integrity);
    EXPECT_EQ(row.available_version, c.status == "up_to_date" ? c.installed_version : "");
    EXPECT_TRUE(row.channel.empty());
    EXPECT_TRUE(row.signed_manifest.empty());
  }
}

void write_into(const fs::path& path, const std::string& content) { write_atomic(path, content); }

TEST(RuntimeRow, WithoutABaselineOnlyTheEssentialFilesAreExamined) {
  const auto program = [](const Installation& i, const std::string& name) {
    return i.install_dir / name;
  };
  expect_runtime_rows(
      nothing_installed(), true,
      {
          {"complete", {}, "", "3.0.0", "version_unknown", "unconfirmed"},
          {"version with CR LF",
           [&](const Installation& i) { write_into(program(i, "version"), "3.0.0\r\n"); }, "",
           "3.0.0", "version_unknown", "unconfirmed"},
          {"version of 65 bytes",
           [&](const Installation& i) { write_into(program(i, "version"), std::string(65, '1')); },
           "", "", "version_unknown", "unconfirmed"},
          {"version of 64 bytes",
           [&](const Installation& i) { write_into(program(i, "version"), std::string(64, '1')); },
           "", std::string(64, '1'), "version_unknown", "unconfirmed"},
          {"empty locale",
           [&](const Installation& i) { write_into(program(i, "locales/en-US.pak"), ""); }, "",
           "3.0.0", "version_unknown", "failed"},
          {"missing resources.pak",
           [&](const Installation& i) { fs::remove(program(i, "resources.pak")); }, "", "3.0.0",
           "version_unknown", "failed"},
          {"missing executable",
           [&](const Installation& i) { fs::remove(program(i, "Lumaret.exe")); }, "", "3.0.0",
           "damaged", "failed"},
          {"executable without PE header",
           [&](const Installation& i) { write_into(program(i, "Lumaret.exe"), "#!/bin/sh\n"); }, "",
           "3.0.0", "damaged", "failed"},
          {"another architecture selected: nothing is examined",
           [&](const Installation& i) { write_into(program(i, "locales/en-US.pak"), ""); }, "arm64",
           "3.0.0", "version_unknown", "unconfirmed"},
      });
}

TEST(RuntimeRow, AgainstTheRuntimeTokenEveryRuntimeFileCounts) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  const auto program = [](const Installation& i, const std::string& name) {
    return i.install_dir / name;
  };
  expect_runtime_rows(
      {}, false,
      {
          {"intact", {}, "", "1.9.0", "up_to_date", "verified"},
          {"intact, architecture settled", {}, "amd64", "1.9.0", "up_to_date", "verified"},
          {"shell payload changed",
           [](const Installation& i) { i.change_file("shell", "main.js"); }, "", "1.9.0",
           "up_to_date", "verified"},
          {"icudtl.dat changed",
           [&](const Installation& i) { write_into(program(i, "icudtl.dat"), "other icu\n"); }, "",
           "1.9.0", "version_unknown", "failed"},
          {"version file with CR LF",
           [&](const Installation& i) { write_into(program(i, "version"), "1.9.0\r\n"); }, "",
           "1.9.0", "version_unknown", "failed"},
          {"runtime file is a link",
           [&](const Installation& i) {
             const fs::path file = program(i, "resources.pak");
             write_into(i.root / "elsewhere.pak", test::read_text(file));
             fs::remove(file);
             fs::create_symlink(i.root / "elsewhere.pak", file);
           },
           "", "1.9.0", "version_unknown", "failed"},
          {"token of another package",
           [](const Installation& i) {
             const std::string other = i.envelope("schedule");
             i.edit_receipts([&](nlohmann::json& r) { r["shell"]["runtime_token"] = other; });
           },
           "", "1.9.0", "version_unknown", "failed"},
      });
}

// The channels of the runtime questions the portal was asked, in order.
std::vector<std::string> runtime_questions(const test::PortalFixture& portal) {
  std::vector<std::string> channels;
  for (const auto& request : test::catalog_requests(portal, "shell")) {
    if (request.target.find("&kind=shell-runtime") == std::string::npos) continue;
    const std::size_t start = request.target.find("&channel=") + 9;
    channels.push_back(request.target.substr(start, request.target.find('&', start) - start));
  }
  return channels;
}

TEST(RuntimeDiscovery, AcceptsTheCatalogRuntimeWhoseVersionFileMatches) {
  struct Case {
    std::string label, mode, channel;
    std::string stable_version, testing_version;  // "version" files offered; empty: none
    std::vector<std::string> account_channels;    // empty: no session
    std::string baseline_channel;                 // empty: nothing accepted
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"stable matches", "update", "stable", "3.0.0\n", "", {}, "stable", {"stable"}},
      {"testing differs, stable matches",
       "update",
       "testing",
       "3.0.0\n",
       "3.0.1\n",
       {"stable", "testing"},
       "stable",
       {"testing", "stable"}},
      {"stable differs, testing allowed",
       "update",
       "stable",
       "3.0.1\n",
       "3.0.0\n",
       {"stable", "testing"},
       "testing",
       {"stable", "testing"}},
      {"stable differs, testing not allowed",
       "update",
       "stable",
       "3.0.1\n",
       "3.0.0\n",
       {"stable"},
       "",
       {"stable"}},
      {"stable differs, no session", "update", "stable", "3.0.1\n", "3.0.0\n", {}, "", {"stable"}},
      {"install mode", "install", "stable", "3.0.0\n", "", {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    test::PortalFixture portal;
    const Installation installation(dir.path(), nothing_installed());
    place_runtime(installation, runtime_package("3.0.0\n"));
    for (const auto& [channel, version_file] :
         {std::pair{"stable", c.stable_version}, std::pair{"testing", c.testing_version}}) {
      if (version_file.empty()) continue;
      publish::PackageSpec spec{.component = "shell", .kind = "shell-runtime", .version = "3.0.0"};
      spec.channel = channel;
      const PackageFiles files = runtime_package(version_file);
      spec.files.insert(files.begin(), files.end());
      portal.publish(spec);
    }
    if (!c.account_channels.empty()) {
      test::sign_in(portal, installation.data_dir, c.account_channels);
    }

    lumaret::Setup setup = test::setup_for(installation, c.mode, c.channel);
    setup.derive_arch();
    setup.discover_runtime_baseline();
    EXPECT_EQ(runtime_questions(portal), c.asked);
    if (c.baseline_channel.empty()) {
      EXPECT_TRUE(setup.runtime_baseline.empty());
      continue;
    }
    ASSERT_FALSE(setup.runtime_baseline.empty());
    const Manifest baseline =
        verify_signed_manifest(setup.runtime_baseline, test::dev_release_public(), false);
    EXPECT_EQ(baseline.channel, c.baseline_channel);
    EXPECT_EQ(setup.runtime_token(), setup.runtime_baseline);
    // The accepted baseline then confirms the whole runtime.
    const Row row = setup.runtime_status();
    EXPECT_EQ(row.status, "up_to_date");
    EXPECT_EQ(row.integrity, "verified");
  }
}

TEST(RuntimeDiscovery, AnInstallationWithARuntimeTokenAsksNothing) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path());
  lumaret::Setup setup = test::setup_for(installation);
  setup.discover_runtime_baseline();
  EXPECT_TRUE(setup.runtime_baseline.empty());
  EXPECT_EQ(portal.request_count(), 0u);
}

TEST(UpdaterRow, ComparesTheCatalogsUpdaterAndRestoresTheArchitecture) {
  struct Case {
    std::string label;
    std::string published;  // version of the updater package; empty: none
    devportal::Fault fault;
    std::string channel, status, reason;
    int http_status;
    std::string detail, available;
  };
  const std::vector<Case> cases = {
      {"not published",
       "",
       {},
       "stable",
       "unavailable",
       "updater_not_published",
       404,
       "Пакет недоступен",
       ""},
      {"same version", kUpdaterVersion, {}, "stable", "up_to_date", "", 0, "", kUpdaterVersion},
      {"older version", "0.5.9", {}, "stable", "newer_installed", "", 0, "", "0.5.9"},
      {"newer version", "0.6.0", {}, "stable", "update", "", 0, "", "0.6.0"},
      {"401",
       "0.6.0",
       {.status = 401},
       "stable",
       "needs_login",
       "",
       401,
       "Нужен вход в Люмарет",
       ""},
      {"403",
       "0.6.0",
       {.status = 403},
       "stable",
       "no_access",
       "",
       403,
       "Нет доступа к выбранному каналу",
       ""},
      {"503",
       "0.6.0",
       {.status = 503},
       "stable",
       "not_checked",
       "",
       503,
       "Портал вернул HTTP 503",
       ""},
      {"not JSON",
       "0.6.0",
       {.body = "<html/>"},
       "stable",
       "not_checked",
       "",
       0,
       "Портал вернул неверный JSON каталога",
       ""},
      {"testing without session",
       "0.6.0",
       {},
       "testing",
       "not_checked",
       "",
       0,
       "Нужен вход: сессия Люмарет не найдена",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    test::PortalFixture portal;
    const Installation installation(dir.path());
    if (!c.published.empty()) test::publish_new(portal, "updater", "updater", c.published);
    portal.add_fault(c.fault);
    lumaret::Setup setup = test::setup_for(installation, "update", c.channel);
    setup.arch = "arm64";
    const Row row = setup.tool_status();
    EXPECT_EQ(setup.arch, "arm64");
    EXPECT_EQ(row.component, "updater");
    EXPECT_EQ(row.installed_version, kUpdaterVersion);
    EXPECT_EQ(row.channel, c.channel);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.reason, c.reason);
    EXPECT_EQ(row.http_status, c.http_status);
    EXPECT_EQ(row.detail, c.detail);
    EXPECT_EQ(row.available_version, c.available);
    EXPECT_TRUE(row.signed_manifest.empty());  // the updater's package is never kept
    if (c.channel == "stable") {
      ASSERT_EQ(portal.request_count(), 1u);
      EXPECT_EQ(portal.requests()[0].target,
                "/api/v1/setup/catalog?arch=amd64&channel=stable&component=updater&kind=updater");
    }
  }
}

TEST(UpdaterRow, WithoutTrustKeyNothingIsSent) {
  test::TempDir dir;
  test::PortalFixture portal;
  const Installation installation(dir.path());
  lumaret::Setup setup(installation.config(), "");
  const Row row = setup.tool_status();
  EXPECT_EQ(row.status, "not_checked");
  EXPECT_EQ(row.detail, "нет доверенного ключа");
  EXPECT_EQ(row.installed_version, kUpdaterVersion);
  EXPECT_EQ(portal.request_count(), 0u);
}

}  // namespace
}  // namespace lumaret
