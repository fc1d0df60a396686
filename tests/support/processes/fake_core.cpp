#include "support/processes/fake_core.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace lumaret::test {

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

CoreTrace read_core_trace(const std::filesystem::path& trace) {
  std::ifstream in(trace, std::ios::binary);
  if (!in) throw std::runtime_error("no core trace at " + trace.string());
  CoreTrace result;
  std::string line;
  const auto value = [&line](const char* prefix) -> std::optional<std::string> {
    const std::string p = prefix;
    if (line.compare(0, p.size(), p) != 0) return std::nullopt;
    return line.substr(p.size());
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto v = value("pid=")) {
      result.pid = std::stoi(*v);
    } else if (auto v = value("cwd=")) {
      result.cwd = *v;
    } else if (auto v = value("arg=")) {
      result.arguments.push_back(*v);
    } else if (auto v = value("child=")) {
      result.child = std::stoi(*v);
    } else if (auto v = value("change=")) {
      result.change = *v;
    } else {
      result.environment.push_back(line);
    }
  }
  return result;
}

}  // namespace lumaret::test
