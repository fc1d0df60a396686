#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumaret {

// Checks of the native executables the updater installs: the processor a Windows PE file is
// built for, and the self-test that proves a core is the expected core in the expected
// version. Failures throw `Error` with the messages noted. Stateless; any thread.

// What a core reports about itself in its self-test.
struct CoreIdentity {
  std::string version;  // a valid version
  std::string arch;     // equal to the executable's PE architecture
};

// "amd64", "386" or "arm64", read from the PE header's machine field. Throws
// "Не найден PE-заголовок" (no 64-byte DOS header starting with "MZ"), "Неверный PE-заголовок"
// (PE offset below 64, above 1 MiB or past the end of the file), "Неверный PE-файл" (no "PE\0\0"
// signature and machine field there), "Неизвестная архитектура PE", or the errors of `regular`.
std::string executable_arch(const std::filesystem::path& path);

// `executable_arch` must be `expected_arch`; else "Архитектура PE не совпадает с манифестом".
void verify_pe(const std::filesystem::path& path, const std::string& expected_arch);

// Runs the core's self-test ("--self-test --self-test-output REPORT") in a fresh
// "lumaret-selftest-<32 hex>" directory under the temporary directory, with an environment that
// holds nothing of the updater's but "SystemRoot" and names that directory as the core's data,
// profile and temporary location, and judges its report. `component` is "schedule" or
// "calendar" ("Неизвестный тип ядра" otherwise). A core that cannot be started fails with
// `self_test_start_failure` of the system's error, after the tries of the transient bound
// while the start fails with a sharing violation or an access denial. The core gets 20 s,
// then it is killed and waited for up to 5 s more; a core that did not end in time or exited
// with a code other than 0 fails with "Самопроверка ядра завершилась с ошибкой". The report must
// be a JSON object whose "status" is "ok", "platform" "windows", "arch" the PE architecture and
// "module_id" "calendar" for the calendar core, "schedule" or absent for the schedule core;
// otherwise "Самопроверка не соответствует установленному ядру". A report that is missing or too
// large fails as `read_file` does, malformed JSON with the JSON library's exception, a bad version
// with "Некорректная версия". "Нельзя защитить проверяемый EXE от изменения" when the
// executable cannot be held open, or when it changed while it was tested.
// After every return and every failure past the start of the run, no process of the test is
// left running and its directory is gone. Blocks the calling thread for up to 25 s.
CoreIdentity inspect_core(const std::filesystem::path& executable, const std::string& component);

// The message of a self-test that could not be started, the system's error `code` given as
// " (Win32 N)": "Не удалось запустить самопроверку ядра", with the antivirus named in the detail
// when it refused the file (225) or removed it (226), since the user must then look there.
std::string self_test_start_failure(std::uint32_t code);

// `inspect_core`, then the reported version and architecture must equal the expected texts
// exactly (1.2.3 is not 1.2.3.0); else "Самопроверка не соответствует подписанному ядру".
void verify_candidate(const std::filesystem::path& executable, const std::string& version,
                      const std::string& arch, const std::string& component);

}  // namespace lumaret
