#include "support/fake_core.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/pe_maker.h"

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;

// The text as one single-quoted shell word.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

std::string report_of(const FakeCore& core) {
  if (core.report_text) return *core.report_text;
  nlohmann::json report = nlohmann::json::object();
  const std::pair<const char*, const std::optional<std::string>*> members[] = {
      {"module_id", &core.module_id}, {"version", &core.version},   {"arch", &core.arch},
      {"status", &core.status},       {"platform", &core.platform},
  };
  for (const auto& [key, value] : members) {
    if (*value) report[key] = **value;
  }
  return report.dump();
}

// The first line: "MZ=1 #", spaces up to the PE offset field, the header, a line feed. The
// header bytes hold no line feed, so the comment runs over all of them.
std::string first_line(const std::string& arch) {
  const std::vector<unsigned char> header = pe_bytes({.machine = machine_for(arch)});
  std::string line(header.begin(), header.end());
  const std::string assignment = "MZ=1 #";
  line.replace(0, assignment.size(), assignment);
  for (std::size_t i = assignment.size(); i < 60; ++i) line[i] = ' ';
  return line + "\n";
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
  s << core.before_exit << "\n";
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
    out << first_line(core.pe_arch) << script_of(core);
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return path;
}

CoreTrace read_core_trace(const fs::path& trace) {
  std::ifstream in(trace);
  if (!in) throw std::runtime_error("no core trace at " + trace.string());
  CoreTrace result;
  std::string line;
  const auto value = [&line](const char* prefix) -> std::optional<std::string> {
    const std::string p = prefix;
    if (line.compare(0, p.size(), p) != 0) return std::nullopt;
    return line.substr(p.size());
  };
  while (std::getline(in, line)) {
    if (auto v = value("pid=")) {
      result.pid = std::stoi(*v);
    } else if (auto v = value("cwd=")) {
      result.cwd = *v;
    } else if (auto v = value("arg=")) {
      result.arguments.push_back(*v);
    } else if (auto v = value("child=")) {
      result.child = std::stoi(*v);
    } else {
      result.environment.push_back(line);
    }
  }
  return result;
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
