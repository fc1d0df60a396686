#include "core/executables.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/transient_retry.h"

namespace lumaret {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMinPeOffset = 64;
constexpr std::uint32_t kMaxPeOffset = 1048576;
constexpr std::uint64_t kReportLimit = 65536;
constexpr std::chrono::milliseconds kSelfTestWait{20000};
constexpr std::chrono::milliseconds kKillWait{5000};
constexpr std::uint32_t kVirusInfected = 225;  // ERROR_VIRUS_INFECTED: the scanner refused it
constexpr std::uint32_t kVirusDeleted = 226;   // ERROR_VIRUS_DELETED: the scanner removed it

std::uint32_t little_endian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// The temporary work directory of one self-test, removed with everything in it on every exit.
class WorkDirectory {
 public:
  explicit WorkDirectory(fs::path path) : path_(std::move(path)) {}
  ~WorkDirectory() { platform::remove_tree(path_); }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Absolute, so the core, which runs in the work directory, is given paths it can use too.
fs::path temp_directory() {
  fs::path temp = platform::temp_directory();
  if (temp.empty()) throw Error("Нет каталога TEMP");
  return fs::absolute(temp);
}

// Nothing of the updater's environment but "SystemRoot": the work directory is the core's
// data, profile and temporary location.
std::vector<std::string> self_test_environment(const fs::path& work) {
  const std::string dir = path_utf8(work);
  std::vector<std::string> environment{"HALVARDE_SELF_TEST=1", "HALVARDE_DESKTOP_DATA_DIR=" + dir,
                                       "LUMARET_DATA_DIR=" + dir};
  for (const char* name :
       {"APPDATA", "LOCALAPPDATA", "USERPROFILE", "HOME", "TEMP", "TMP", "TMPDIR"}) {
    environment.push_back(std::string(name) + "=" + dir);
  }
  environment.push_back("SystemRoot=" +
                        platform::environment_variable("SystemRoot").value_or(std::string()));
  return environment;
}

// Runs the core until it ends, for at most the two waits; throws unless it ended in the first
// wait with exit code 0. The owner kills and reaps a core that outlives the waits.
// A scanner that still holds the fresh executable makes the start fail with a sharing
// violation for a moment, so the start is tried again within the transient bound.
void run_self_test(const fs::path& executable, const fs::path& work, const fs::path& report) {
  const platform::ProcessStart start{
      executable,
      {path_utf8(executable), "--self-test", "--self-test-output", path_utf8(report)},
      self_test_environment(work),
      work,
      build_settings().run_scripts_through_shell};
  std::optional<platform::ChildProcess> core;
  if (!platform::retry_transient(
          [&] { return (core = platform::ChildProcess::start(start)).has_value(); })) {
    throw Error(self_test_start_failure(platform::last_error()));
  }
  const bool ended = core->wait_for(kSelfTestWait);
  if (!ended) {
    core->kill();
    core->wait_for(kKillWait);
  }
  if (!ended || core->exit_code() != 0) throw Error("Самопроверка ядра завершилась с ошибкой");
}

bool module_fits(const std::string& module_id, const std::string& component) {
  if (component == "calendar") return module_id == "calendar";
  return module_id == "schedule" || module_id.empty();
}

CoreIdentity judge_report(const fs::path& report_path, const std::string& component,
                          const std::string& pe_arch) {
  const std::vector<unsigned char> bytes = read_file(report_path, kReportLimit);
  const nlohmann::json report = read_json(bytes);
  const auto member = [&report](const char* key) { return report.value(key, std::string()); };
  const std::string module_id = member("module_id");
  const std::string version = member("version");
  const std::string arch = member("arch");
  compare_version(version, version);
  if (member("status") != "ok" || member("platform") != "windows" || arch != pe_arch ||
      !module_fits(module_id, component)) {
    throw Error("Самопроверка не соответствует установленному ядру");
  }
  return {version, arch};
}

}  // namespace

std::string self_test_start_failure(std::uint32_t code) {
  std::string message = "Не удалось запустить самопроверку ядра";
  if (code == kVirusInfected) message += ": антивирус не дал запустить файл ядра";
  if (code == kVirusDeleted) message += ": антивирус удалил файл ядра";
  return message + " (Win32 " + std::to_string(code) + ")";
}

std::string executable_arch(const fs::path& path) {
  regular(path);
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 64> dos{};
  if (!in.read(reinterpret_cast<char*>(dos.data()), dos.size()) || dos[0] != 'M' || dos[1] != 'Z') {
    throw Error("Не найден PE-заголовок");
  }
  const std::uint32_t offset = little_endian(dos.data() + 60, 4);
  in.seekg(0, std::ios::end);
  const auto length = static_cast<std::uint64_t>(in.tellg());
  if (offset < kMinPeOffset || offset > kMaxPeOffset || length < std::uint64_t{offset} + 6) {
    throw Error("Неверный PE-заголовок");
  }
  std::array<unsigned char, 6> pe{};
  in.seekg(offset);
  if (!in.read(reinterpret_cast<char*>(pe.data()), pe.size()) || pe[0] != 'P' || pe[1] != 'E' ||
      pe[2] != 0 || pe[3] != 0) {
    throw Error("Неверный PE-файл");
  }
  switch (little_endian(pe.data() + 4, 2)) {
    case 0x8664:
      return "amd64";
    case 0x014C:
      return "386";
    case 0xAA64:
      return "arm64";
  }
  throw Error("Неизвестная архитектура PE");
}

void verify_pe(const fs::path& path, const std::string& expected_arch) {
  if (executable_arch(path) != expected_arch) {
    throw Error("Архитектура PE не совпадает с манифестом");
  }
}

CoreIdentity inspect_core(const fs::path& executable, const std::string& component) {
  if (component != "schedule" && component != "calendar") throw Error("Неизвестный тип ядра");
  const std::string pe_arch = executable_arch(executable);
  const fs::path program = fs::absolute(executable);

  // POSIX has no share modes, so holding the file open does not keep writers out. The test is
  // bound to the file instead: its identity (device, inode, size, modification time) is taken
  // from the held handle before the run and must still be the identity of the handle and of
  // the path afterwards, so a file replaced, renamed over or written during the test fails.
  const platform::File held = platform::open_shared_read(program);
  const auto before = held ? platform::identity(held) : std::nullopt;
  if (!before) throw Error("Нельзя защитить проверяемый EXE от изменения");

  const fs::path temp = temp_directory();
  const WorkDirectory work(temp / ("lumaret-selftest-" + random_hex(16)));
  ensure_dir(work.path());
  const fs::path report = work.path() / "result.json";

  run_self_test(program, work.path(), report);
  const CoreIdentity identity = judge_report(report, component, pe_arch);
  if (platform::identity(held) != before || platform::identity(program) != before) {
    throw Error("Нельзя защитить проверяемый EXE от изменения");
  }
  return identity;
}

void verify_candidate(const fs::path& executable, const std::string& version,
                      const std::string& arch, const std::string& component) {
  const CoreIdentity identity = inspect_core(executable, component);
  if (identity.version != version || identity.arch != arch) {
    throw Error("Самопроверка не соответствует подписанному ядру");
  }
}

}  // namespace lumaret
