#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/makers/pe_maker.h"
#include "support/processes/fake_core.h"

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;

// The text as one single-quoted shell word.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// Shell commands that change the script's own file and record the outcome in the trace.
std::string self_change(FakeCore::SelfChange change) {
  std::string command;
  switch (change) {
    case FakeCore::SelfChange::none:
      return "";
    case FakeCore::SelfChange::append:
      command = "printf '#' >> \"$0\"";
      break;
    case FakeCore::SelfChange::replace:
      command = "/bin/cp \"$0\" \"$0.new\" && /bin/mv \"$0.new\" \"$0\"";
      break;
  }
  return "if " + command + "; then change=ok; else change=error; fi\n" +
         "[ -n \"$trace\" ] && echo \"change=$change\" >> \"$trace\"\n";
}

std::string script_of(const FakeCore& core) {
  std::ostringstream s;
  s << "trace=" << quoted(core.trace.string()) << "\n"
    << "if [ -n \"$trace\" ]; then\n"
    << "  { echo \"pid=$$\"; echo \"cwd=$(pwd -P)\";\n"
    << "    for a in \"$0\" \"$@\"; do echo \"arg=$a\"; done; /usr/bin/env; } > \"$trace\"\n"
    << "fi\n"
    << "out=\n"
    << "while [ $# -gt 0 ]; do\n"
    << "  if [ \"$1\" = --self-test-output ] && [ $# -gt 1 ]; then out=$2; fi\n"
    << "  shift\n"
    << "done\n";
  if (core.write_report) {
    s << "[ -n \"$out\" ] && printf '%s' " << quoted(report_of(core)) << " > \"$out\"\n";
  }
  s << self_change(core.change_self);
  if (!core.profile_file.empty()) {
    s << "printf 'written by the core' > \"$APPDATA\"/" << quoted(core.profile_file) << "\n";
  }
  if (core.crash) s << "kill -SEGV $$\n";
  if (core.hang) {
    s << "/bin/sleep 600 &\n"
      << "[ -n \"$trace\" ] && echo \"child=$!\" >> \"$trace\"\n"
      << "wait\n";
  }
  s << "exit " << core.exit_code << "\n";
  return s.str();
}

}  // namespace

fs::path write_fake_core(const fs::path& path, const FakeCore& core) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << pe_script(core.pe_arch, script_of(core));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return path;
}

// Without its run bit the file fails to start with EACCES; the shell fallback never sees it.
void make_unstartable(const fs::path& path) { fs::permissions(path, fs::perms::owner_read); }

bool core_runs_here(const std::string&) { return true; }

std::set<std::string> core_environment(const CoreTrace& trace) {
  std::set<std::string> environment(trace.environment.begin(), trace.environment.end());
  environment.erase("PWD=" + trace.cwd);
  return environment;
}

bool process_gone(int pid) {
  const auto stopped = [pid] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    const auto name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end + 1, 3, " Z ") == 0;
  };
  for (int i = 0; i < 1000 && !stopped(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return stopped();
}

}  // namespace lumaret::test
