#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/executables.h"
#include "core/self_test_fixture.h"
#include "core/text.h"
#include "support/expect_error.h"
#include "support/makers/pe_maker.h"
#include "support/platform/temp_dir.h"
#include "support/processes/fake_core.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::FakeCore;
using test::PeHeader;
using test::TempDir;

TEST(ExecutableArch, ReadsTheMachineOrRefusesTheHeader) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(PeHeader&)> change;
    std::string result;  // the architecture, or the message
  };
  const std::vector<Case> cases{
      {"amd64", [](PeHeader&) {}, "amd64"},
      {"386", [](PeHeader& h) { h.machine = test::kMachine386; }, "386"},
      {"arm64", [](PeHeader& h) { h.machine = test::kMachineArm64; }, "arm64"},
      {"largest offset", [](PeHeader& h) { h.pe_offset = 1048576; }, "amd64"},
      {"no MZ", [](PeHeader& h) { h.dos_magic = "ZM"; }, "Не найден PE-заголовок"},
      {"shorter than the DOS header", [](PeHeader& h) { h.length = 63; }, "Не найден PE-заголовок"},
      {"offset 63", [](PeHeader& h) { h.pe_offset = 63; }, "Неверный PE-заголовок"},
      {"offset 1048577", [](PeHeader& h) { h.pe_offset = 1048577; }, "Неверный PE-заголовок"},
      {"offset past the end",
       [](PeHeader& h) {
         h.pe_offset = 200;
         h.length = 205;
       },
       "Неверный PE-заголовок"},
      {"wrong signature", [](PeHeader& h) { h.signature = std::string("PX\0\0", 4); },
       "Неверный PE-файл"},
      {"signature without its zero bytes", [](PeHeader& h) { h.signature = "PE12"; },
       "Неверный PE-файл"},
      {"ARM Thumb-2", [](PeHeader& h) { h.machine = 0x01C4; }, "Неизвестная архитектура PE"},
  };
  for (const Case& c : cases) {
    PeHeader header;
    c.change(header);
    const fs::path path = test::write_pe(dir / "core.exe", header);
    std::string result;
    try {
      result = executable_arch(path);
    } catch (const Error& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.result) << c.what;
  }
  EXPECT_EQ(error_of([&] { executable_arch(dir.path()); }),
            "Ожидался обычный файл: " + path_utf8(dir.path()));
}

TEST(VerifyPe, ComparesTheArchitectureWithTheExpectedOne) {
  TempDir dir;
  const fs::path path = test::write_pe(dir / "core.exe");
  EXPECT_NO_THROW(verify_pe(path, "amd64"));
  EXPECT_EQ(error_of([&] { verify_pe(path, "arm64"); }),
            "Архитектура PE не совпадает с манифестом");
}

TEST_F(CoreSelfTest, PassingScheduleCoreRunsIsolatedAndLeavesNothing) {
  FakeCore core;
  core.trace = trace();
  core.profile_file = "settings.json";  // lands in the work directory and goes with it
  const fs::path path = write(core);

  const CoreIdentity identity = inspect_core(path, "schedule");

  EXPECT_EQ(identity.version, "1.2.3");
  EXPECT_EQ(identity.arch, "amd64");
  const test::CoreTrace seen = test::read_core_trace(trace());
  const fs::path work = p8(seen.cwd);
  EXPECT_EQ(work.parent_path(), temp());
  const std::string name = path_utf8(work.filename());
  EXPECT_EQ(name.size(), 17u + 32u) << name;
  EXPECT_EQ(name.rfind("lumaret-selftest-", 0), 0u) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 17), std::string::npos) << name;
  std::vector<fs::path> arguments;
  for (const std::string& argument : seen.arguments) arguments.push_back(p8(argument));
  EXPECT_EQ(arguments, (std::vector<fs::path>{fs::absolute(path), "--self-test",
                                              "--self-test-output", work / "result.json"}));
  const std::string w = path_utf8(work);
  EXPECT_EQ(test::core_environment(seen),
            (std::set<std::string>{"HALVARDE_SELF_TEST=1", "HALVARDE_DESKTOP_DATA_DIR=" + w,
                                   "LUMARET_DATA_DIR=" + w, "APPDATA=" + w, "LOCALAPPDATA=" + w,
                                   "USERPROFILE=" + w, "HOME=" + w, "TEMP=" + w, "TMP=" + w,
                                   "TMPDIR=" + w, "SystemRoot=" + system_root_value_}));
  EXPECT_TRUE(test::process_gone(seen.pid));
  EXPECT_EQ(left_in_temp(), std::set<std::string>{});
}

TEST_F(CoreSelfTest, AcceptsTheModuleThatFitsTheComponent) {
  struct Case {
    const char* what;
    std::string component;
    std::optional<std::string> module_id;
    std::string pe_arch;
  };
  const std::vector<Case> cases{
      {"schedule core naming itself", "schedule", "schedule", "amd64"},
      {"schedule core with an empty module", "schedule", "", "386"},
      {"calendar core", "calendar", "calendar", "arm64"},
  };
  for (const Case& c : cases) {
    if (!test::core_runs_here(c.pe_arch)) {
      std::cout << "not run here: " << c.what << " (" << test::kForeignCore << c.pe_arch << ")\n";
      continue;
    }
    FakeCore core;
    core.module_id = c.module_id;
    core.pe_arch = c.pe_arch;
    core.arch = c.pe_arch;
    core.version = "2.0.1.7";
    const CoreIdentity identity = inspect_core(write(core), c.component);
    EXPECT_EQ(identity.version, "2.0.1.7") << c.what;
    EXPECT_EQ(identity.arch, c.pe_arch) << c.what;
  }
  EXPECT_EQ(left_in_temp(), std::set<std::string>{});
}

TEST_F(CoreSelfTest, RefusesCoresThatFailOrReportSomethingElse) {
  const std::string mismatch = "Самопроверка не соответствует установленному ядру";
  const std::string failed = "Самопроверка ядра завершилась с ошибкой";
  struct Case {
    const char* what;
    std::function<void(FakeCore&)> change;
    std::string message;
    std::string component = "schedule";
  };
  const std::vector<Case> cases{
      {"calendar core without module_id", [](FakeCore&) {}, mismatch, "calendar"},
      {"calendar core naming the schedule", [](FakeCore& c) { c.module_id = "schedule"; }, mismatch,
       "calendar"},
      {"schedule core naming the calendar", [](FakeCore& c) { c.module_id = "calendar"; },
       mismatch},
      {"status not ok", [](FakeCore& c) { c.status = "degraded"; }, mismatch},
      {"status missing", [](FakeCore& c) { c.status.reset(); }, mismatch},
      {"platform not windows", [](FakeCore& c) { c.platform = "linux"; }, mismatch},
      {"arch other than the PE header", [](FakeCore& c) { c.arch = "arm64"; }, mismatch},
      {"exit code 2 after a good report", [](FakeCore& c) { c.exit_code = 2; }, failed},
      {"crash after a good report", [](FakeCore& c) { c.crash = true; }, failed},
      {"bad version", [](FakeCore& c) { c.version = "1.x"; }, "Некорректная версия"},
      {"version missing", [](FakeCore& c) { c.version.reset(); }, "Некорректная версия"},
      {"unknown component", [](FakeCore&) {}, "Неизвестный тип ядра", "updater"},
  };
  for (const Case& c : cases) {
    FakeCore core;
    c.change(core);
    const fs::path path = write(core);
    EXPECT_EQ(error_of([&] { inspect_core(path, c.component); }), c.message) << c.what;
    EXPECT_EQ(left_in_temp(), std::set<std::string>{}) << c.what;
  }
}

TEST_F(CoreSelfTest, BrokenReportsAndNonCoresFailWithoutLeftovers) {
  FakeCore no_report;
  no_report.write_report = false;
  EXPECT_EQ(error_of([&] {
              inspect_core(write(no_report), "schedule");
            }).rfind("Ожидался обычный файл: " + path_utf8(temp() / "lumaret-selftest-"), 0),
            0u);

  FakeCore not_json;
  not_json.report_text = "{\"status\": ";
  EXPECT_THROW(inspect_core(write(not_json), "schedule"), nlohmann::json::parse_error);

  FakeCore not_a_string;
  not_a_string.report_text = R"({"status": 1, "version": "1.0", "arch": "amd64"})";
  EXPECT_THROW(inspect_core(write(not_a_string), "schedule"), nlohmann::json::type_error);

  FakeCore not_an_object;
  not_an_object.report_text = "[1]";
  EXPECT_THROW(inspect_core(write(not_an_object), "schedule"), nlohmann::json::type_error);

  const fs::path plain = dir_.write("plain.exe", "echo not a PE file\n");
  EXPECT_EQ(error_of([&] { inspect_core(plain, "schedule"); }), "Не найден PE-заголовок");

  FakeCore not_runnable;
  const fs::path unstartable = write(not_runnable);
  test::make_unstartable(unstartable);
  const std::string refused = error_of([&] { inspect_core(unstartable, "schedule"); });
  EXPECT_TRUE(refused.starts_with("Не удалось запустить самопроверку ядра (Win32 ")) << refused;

  EXPECT_EQ(left_in_temp(), std::set<std::string>{});
}

TEST(SelfTestStartFailure, NamesTheSystemErrorAndTellsAnAntivirusApart) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {2, "Не удалось запустить самопроверку ядра (Win32 2)"},
      {5, "Не удалось запустить самопроверку ядра (Win32 5)"},
      {193, "Не удалось запустить самопроверку ядра (Win32 193)"},
      {225,
       "Не удалось запустить самопроверку ядра: антивирус не дал запустить файл ядра "
       "(Win32 225)"},
      {226, "Не удалось запустить самопроверку ядра: антивирус удалил файл ядра (Win32 226)"},
  };
  for (const auto& [code, message] : cases) EXPECT_EQ(self_test_start_failure(code), message);
}

TEST_F(CoreSelfTest, HangingCoreIsKilledWithEveryProcessItStarted) {
  FakeCore core;
  core.hang = true;
  core.trace = trace();

  EXPECT_EQ(error_of([&] { inspect_core(write(core), "schedule"); }),
            "Самопроверка ядра завершилась с ошибкой");

  const test::CoreTrace seen = test::read_core_trace(trace());
  ASSERT_NE(seen.child, 0);
  EXPECT_TRUE(test::process_gone(seen.pid));
  EXPECT_TRUE(test::process_gone(seen.child));
  EXPECT_EQ(left_in_temp(), std::set<std::string>{});
}

TEST_F(CoreSelfTest, CandidateMustReportTheSignedVersionAndArchitectureExactly) {
  FakeCore core;
  core.version = "1.2.3.0";
  const fs::path path = write(core);
  const std::string mismatch = "Самопроверка не соответствует подписанному ядру";

  EXPECT_NO_THROW(verify_candidate(path, "1.2.3.0", "amd64", "schedule"));
  EXPECT_EQ(error_of([&] { verify_candidate(path, "1.2.3", "amd64", "schedule"); }), mismatch);
  EXPECT_EQ(error_of([&] { verify_candidate(path, "1.2.3.0", "arm64", "schedule"); }), mismatch);
  EXPECT_EQ(error_of([&] { verify_candidate(path, "1.2.3.0", "amd64", "calendar"); }),
            "Самопроверка не соответствует установленному ядру");
}

}  // namespace
}  // namespace lumaret
