#include "measure.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "support/processes/child_process.h"

namespace lumaret::bench {
namespace {

namespace fs = std::filesystem;

fs::path& log_dir() {
  static fs::path dir;
  return dir;
}

bool& ours_only_flag() {
  static bool ours_only = false;
  return ours_only;
}

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string tail_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

std::vector<double> shortest_times(int rounds, const std::vector<Contender>& contenders,
                                   std::size_t ours) {
  std::vector<double> best(contenders.size(), std::numeric_limits<double>::infinity());
  const std::size_t running =
      ours_only_flag() ? std::min(ours, contenders.size()) : contenders.size();
  for (std::size_t i = running; i < contenders.size(); ++i) {
    best[i] = std::numeric_limits<double>::quiet_NaN();
  }
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < running; ++i) {
      if (contenders[i].prepare) contenders[i].prepare();
      best[i] = std::min(best[i], seconds_of(contenders[i].run));
    }
  }
  return best;
}

void set_log_dir(const fs::path& dir) { log_dir() = dir; }

void set_ours_only(bool ours_only) { ours_only_flag() = ours_only; }

void run_script(const std::string& script) {
  const fs::path errors = log_dir() / "script-stderr.txt";
  test::ChildRun run;
  run.program = "/bin/bash";
  run.arguments = {"-c", "set -euo pipefail\n" + script};
  run.stdout_file = "/dev/null";
  run.stderr_file = errors;
  const int code = test::run_child(run, std::chrono::minutes(30));
  if (code != 0) {
    throw std::runtime_error("the script failed with " + std::to_string(code) + ":\n" + script +
                             "\n" + tail_of(errors));
  }
}

std::string shell_word(const fs::path& path) {
  std::string word = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string shell_words(const std::vector<fs::path>& paths) {
  std::string words;
  for (const fs::path& path : paths) words += (words.empty() ? "" : " ") + shell_word(path);
  return words;
}

std::string fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

std::string seconds_text(double seconds) { return fixed(seconds, seconds < 10 ? 3 : 1) + " s"; }

std::string rate_text(std::uint64_t bytes, double seconds) {
  return fixed(static_cast<double>(bytes) / seconds / 1e9, 2) + " GB/s";
}

std::string size_text(std::uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / 1048576.0;
  if (mib >= 1024) return fixed(mib / 1024, mib >= 10240 ? 0 : 2) + " GiB";
  return fixed(mib, mib >= 10 ? 0 : 1) + " MiB";
}

}  // namespace lumaret::bench
