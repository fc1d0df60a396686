#include "setup/receipts.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/files.h"
#include "setup/setup.h"
#include "support/expect_error.h"
#include "support/makers/installation_maker.h"
#include "support/makers/pe_maker.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/signer.h"
#include "support/processes/fake_core.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Installation;
using test::InstallationSpec;

const std::string kKey = test::dev_release_public_text();

// The record {"reason_code", "message", "details"}.
json record(const std::string& code, const std::string& message, json details = json::object()) {
  return {{"reason_code", code}, {"message", message}, {"details", details}};
}

// A failure record never names the test's directories.
void expect_no_path(const json& value, const fs::path& root) {
  EXPECT_EQ(value.dump().find(root.string()), std::string::npos) << value.dump();
}

TEST(FailureRecords, DiagnosticVersion) {
  EXPECT_EQ(diagnostic_version("1.2.3"), "1.2.3");
  EXPECT_EQ(diagnostic_version("1.2.3.4.5"), "1.2.3.4.5");
  EXPECT_EQ(diagnostic_version(std::string(64, '9')), std::string(64, '9'));
  for (const std::string& text : {std::string("1.2.3-beta"), std::string(), std::string(65, '9'),
                                  std::string("1.2.3 "), std::string("/home/x")}) {
    EXPECT_EQ(diagnostic_version(text), "invalid_or_redacted") << text;
  }
}

TEST(FailureRecords, DiagnosticFailureNeverCopiesAnotherExceptionsText) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  const DiagnosticError coded("Сообщение", "some_code", {{"file", "main.js"}});
  EXPECT_EQ(diagnostic_failure(coded, "fallback", "Запасное"),
            record("some_code", "Сообщение", {{"file", "main.js"}}));

  const fs::filesystem_error system("/secret/path", "/secret/path",
                                    std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(diagnostic_failure(system, "fallback", "Запасное"),
            record("fallback", "Запасное", {{"system_error_value", EACCES}}));

  try {
    const json never = json::parse("{");
    ADD_FAILURE() << "parsed: " << never;
  } catch (const json::exception& error) {
    EXPECT_EQ(diagnostic_failure(error, "fallback", "Запасное"),
              record("fallback", "Запасное", {{"json_error_id", 101}}));
  }
  EXPECT_EQ(
      diagnostic_failure(Error("Ожидался обычный файл: /secret/path"), "fallback", "Запасное"),
      record("fallback", "Запасное"));
}

TEST(FailureRecords, ReceiptVersionProblemFiltersBothVersions) {
  EXPECT_EQ(receipt_version_problem("1.2.3", "1.2.4-rc"),
            record("receipt_version_mismatch",
                   "Версия установленного компонента отличается от версии сохранённого манифеста",
                   {{"installed_version", "1.2.3"}, {"receipt_version", "invalid_or_redacted"}}));
}

TEST(FailureRecords, Val) {
  const json object = {{"name", "x"}, {"number", 1}};
  EXPECT_EQ(val(object, "name"), "x");
  EXPECT_EQ(val(object, "number"), "");
  EXPECT_EQ(val(object, "missing"), "");
  EXPECT_EQ(val(json::array({"name"}), "name"), "");
  EXPECT_EQ(val(json("name"), "name"), "");
}

TEST(Receipts, AFreshInstallationLoadsEveryReceipt) {
  test::TempDir root;
  const Installation installation(root.path());
  const lumaret::Setup setup(installation.config(), kKey);
  EXPECT_TRUE(setup.receipt_failures.empty()) << json(setup.receipt_failures).dump();
  ASSERT_EQ(setup.receipts.size(), 3u);
  const Receipt& shell = setup.receipts.at("shell");
  EXPECT_EQ(shell.token, installation.envelope("shell"));
  EXPECT_EQ(shell.runtime_token, installation.envelope("runtime"));
  EXPECT_TRUE(shell.profile_bound);
  EXPECT_EQ(shell.paths.size(), 5u);
  EXPECT_EQ(setup.resolve(shell.paths.at("main.js")), installation.file("shell", "main.js"));
  EXPECT_FALSE(setup.receipts.at("calendar").profile_bound);
  EXPECT_EQ(setup.receipts.at("schedule").runtime_token, "");
}

TEST(Receipts, WithoutAKeyTheFileIsNeverRead) {
  test::TempDir root;
  const Installation installation(root.path());
  installation.write_receipts("not json");
  const lumaret::Setup setup(installation.config(), "");
  EXPECT_TRUE(setup.receipts.empty());
  EXPECT_TRUE(setup.receipt_failures.empty());
  // A key that is not 32 bytes stops the construction before the receipts are looked at.
  EXPECT_EQ(test::outcome_of([&] { lumaret::Setup(installation.config(), kKey.substr(0, 42)); }),
            "Неверный доверенный ключ релиза");
}

const std::string kReadFailed = "Не удалось прочитать журнал установленных пакетов";

struct FileCase {
  const char* label;
  std::function<void(const Installation&)> damage;
  json details;
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.label; }

class ReceiptsFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ReceiptsFile, FailsAllThreeComponents) {
  if (const auto reason = test::link_case_unavailable(GetParam().label)) GTEST_SKIP() << *reason;
  test::TempDir root;
  const Installation installation(root.path());
  GetParam().damage(installation);
  const lumaret::Setup setup(installation.config(), kKey);
  EXPECT_TRUE(setup.receipts.empty());
  ASSERT_EQ(setup.receipt_failures.size(), 3u);
  for (const char* component : {"shell", "schedule", "calendar"}) {
    EXPECT_EQ(setup.receipt_failures.at(component),
              record("receipts_read_failed", kReadFailed, GetParam().details))
        << component;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiptsFile,
    ::testing::Values(FileCase{"array", [](const Installation& i) { i.write_receipts("[]"); },
                               json::object()},
                      FileCase{"not json",
                               [](const Installation& i) { i.write_receipts("{\"shell\":"); },
                               {{"json_error_id", 101}}},
                      FileCase{"directory in its place",
                               [](const Installation& i) {
                                 fs::remove(i.receipts_file());
                                 fs::create_directories(i.receipts_file());
                               },
                               json::object()},
                      FileCase{"link in its place",
                               [](const Installation& i) {
                                 const fs::path copy = i.root / "receipts-copy.json";
                                 fs::copy_file(i.receipts_file(), copy);
                                 fs::remove(i.receipts_file());
                                 fs::create_symlink(copy, i.receipts_file());
                               },
                               json::object()}));

struct MemberCase {
  const char* label;
  std::function<void(const Installation&)> damage;
  std::string component;  // the one whose receipt fails; the others load
  json expected;
};

void PrintTo(const MemberCase& c, std::ostream* out) { *out << c.label; }

class ReceiptMember : public ::testing::TestWithParam<MemberCase> {};

const std::string kInvalid = "Не удалось проверить сохранённый манифест";
const std::string kPathsInvalid = "В сохранённом манифесте неверный состав или пути файлов";

TEST_P(ReceiptMember, FailsOnlyItsComponent) {
  const MemberCase& c = GetParam();
  test::TempDir root;
  const Installation installation(root.path());
  c.damage(installation);
  const lumaret::Setup setup(installation.config(), kKey);
  ASSERT_EQ(setup.receipt_failures.size(), 1u) << json(setup.receipt_failures).dump();
  EXPECT_EQ(setup.receipt_failures.at(c.component), c.expected);
  EXPECT_EQ(setup.receipts.count(c.component), 0u);
  EXPECT_EQ(setup.receipts.size(), 2u);
  expect_no_path(setup.receipt_failures.at(c.component), root.path());
}

void edit_member(const Installation& installation, const std::string& component,
                 const std::function<void(json&)>& edit) {
  installation.edit_receipts([&](json& receipts) { edit(receipts.at(component)); });
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiptMember,
    ::testing::Values(
        MemberCase{
            "member not an object",
            [](const Installation& i) { i.edit_receipts([](json& r) { r["shell"] = "text"; }); },
            "shell", record("receipt_invalid", kInvalid, {{"json_error_id", 306}})},
        MemberCase{"profile_bound not a boolean",
                   [](const Installation& i) {
                     edit_member(i, "schedule", [](json& m) { m["profile_bound"] = "yes"; });
                   },
                   "schedule", record("receipt_invalid", kInvalid, {{"json_error_id", 302}})},
        MemberCase{"paths missing",
                   [](const Installation& i) {
                     edit_member(i, "calendar", [](json& m) { m.erase("paths"); });
                   },
                   "calendar", record("receipt_invalid", kInvalid, {{"json_error_id", 403}})},
        MemberCase{"paths value not a string",
                   [](const Installation& i) {
                     edit_member(i, "shell", [](json& m) { m["paths"]["main.js"] = 1; });
                   },
                   "shell", record("receipt_invalid", kInvalid, {{"json_error_id", 302}})},
        MemberCase{"token missing",
                   [](const Installation& i) {
                     edit_member(i, "shell", [](json& m) { m.erase("token"); });
                   },
                   "shell", record("signed_package_invalid", "Неверный подписанный пакет")},
        MemberCase{"token signed with another key",
                   [](const Installation& i) {
                     const std::string token = test::envelope_for({}, test::unrelated_seed());
                     edit_member(i, "schedule", [&](json& m) { m["token"] = token; });
                   },
                   "schedule",
                   record("manifest_signature_invalid", "Подпись манифеста недействительна")},
        MemberCase{"token not base64url",
                   [](const Installation& i) {
                     edit_member(i, "schedule", [](json& m) { m["token"] = "a+b.c"; });
                   },
                   "schedule", record("receipt_invalid", kInvalid)},
        MemberCase{
            "receipt for another component",
            [](const Installation& i) { i.foreign_receipt("schedule", "calendar"); }, "schedule",
            record("receipt_component_mismatch", "Манифест сохранён для другого компонента")},
        MemberCase{"file that is not in the manifest",
                   [](const Installation& i) {
                     edit_member(i, "shell", [](json& m) {
                       m["paths"]["extra.js"] = "program/resources/app/shell-versions/x/extra.js";
                     });
                   },
                   "shell", record("receipt_paths_invalid", kPathsInvalid)},
        MemberCase{"key that validate_key refuses",
                   [](const Installation& i) {
                     edit_member(i, "schedule", [](json& m) {
                       m["paths"]["halvarde-core.exe"] = "data/project.sqlite";
                     });
                   },
                   "schedule", record("receipt_paths_invalid", kPathsInvalid)}));

TEST(Receipts, AnExtraMemberIsIgnoredAndAnOmittedFileIsAccepted) {
  test::TempDir root;
  const Installation installation(root.path());
  installation.edit_receipts([](json& receipts) {
    receipts["updater"] = "anything";
    receipts["shell"]["paths"].erase("preload.cjs");
  });
  const lumaret::Setup setup(installation.config(), kKey);
  EXPECT_TRUE(setup.receipt_failures.empty());
  EXPECT_EQ(setup.receipts.size(), 3u);
  EXPECT_EQ(setup.receipts.at("shell").paths.count("preload.cjs"), 0u);
}

}  // namespace
}  // namespace lumaret
