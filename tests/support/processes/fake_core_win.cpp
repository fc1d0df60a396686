#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "core/text.h"
#include "platform/win_util.h"
#include "support/makers/pe_maker.h"
#include "support/platform/temp_dir.h"
#include "support/processes/fake_core.h"

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;
using platform::win::Handle;

constexpr std::size_t kPeOffsetField = 60;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string result;
  for (const unsigned char c : bytes) {
    result += digits[c >> 4];
    result += digits[c & 15];
  }
  return result;
}

// The behaviour appended to the program, as the program reads it.
std::string settings_of(const FakeCore& core) {
  std::ostringstream s;
  s << "\n#lumaret-fake-core\n";
  if (core.write_report) s << "report=" << hex(report_of(core)) << "\n";
  s << "exit=" << core.exit_code << "\n";
  if (!core.trace.empty()) s << "trace=" << hex(path_utf8(fs::absolute(core.trace))) << "\n";
  if (core.change_self == FakeCore::SelfChange::append) s << "change_self=append\n";
  if (core.change_self == FakeCore::SelfChange::replace) s << "change_self=replace\n";
  if (!core.profile_file.empty()) s << "profile_file=" << hex(core.profile_file) << "\n";
  if (core.crash) s << "crash=1\n";
  if (core.hang) s << "hang=1\n";
  return s.str();
}

// The test core program with the machine field of its PE header set to `arch`.
std::string program_for(const std::string& arch) {
  std::string program = read_text(fs::path(LUMARET_TEST_FAKE_CORE));
  std::uint32_t pe_offset = 0;
  for (int i = 3; i >= 0; --i) {
    pe_offset = (pe_offset << 8) | static_cast<unsigned char>(program.at(kPeOffsetField + i));
  }
  const std::uint16_t machine = machine_for(arch);
  program.at(pe_offset + 4) = static_cast<char>(machine & 0xFF);
  program.at(pe_offset + 5) = static_cast<char>(machine >> 8);
  return program;
}

}  // namespace

fs::path write_fake_core(const fs::path& path, const FakeCore& core) {
  write_bytes(path, program_for(core.pe_arch) + settings_of(core));
  return path;
}

// The headers alone: "MZ", the PE offset and the PE header read as before, but the system
// refuses to load an image whose sections are missing.
void make_unstartable(const fs::path& path) { fs::resize_file(path, 512); }

bool core_runs_here(const std::string& pe_arch) { return pe_arch == "amd64"; }

// Wine puts its own variables (WINELOADER, WINEDLLDIR0, ...) and SystemDrive into the
// environment of every process it starts, whatever the parent gave.
std::set<std::string> core_environment(const CoreTrace& trace) {
  std::set<std::string> environment(trace.environment.begin(), trace.environment.end());
  const bool wine =
      std::any_of(environment.begin(), environment.end(),
                  [](const std::string& entry) { return entry.starts_with("WINELOADER="); });
  if (!wine) return environment;
  std::erase_if(environment, [](const std::string& entry) {
    return entry.starts_with("WINE") || entry.starts_with("SystemDrive=");
  });
  return environment;
}

bool process_gone(int pid) {
  const Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process) return true;
  return WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0;
}

}  // namespace lumaret::test
