#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumaret::bench {

// Timing and the standard tools. Times are wall-clock seconds of the steady clock. One thread.

// A contender of a row: what it runs (timed) and what must happen before each run (untimed:
// removing the previous run's output, for example).
struct Contender {
  std::function<void()> run;
  std::function<void()> prepare = {};
};

// The shortest time of each contender over `rounds` rounds; each round runs every contender
// once, in order, so a change of the machine's load meets all of them alike. In a run of our
// operations alone (`set_ours_only`) only the first `ours` contenders run (ours come first)
// and the others read NaN.
std::vector<double> shortest_times(int rounds, const std::vector<Contender>& contenders,
                                   std::size_t ours = 1);

// Whether the reference tools are left out (the Windows build's run: its reference figures are
// the Linux run's); set once before any row.
void set_ours_only(bool ours_only);

// Runs `script` with bash (errexit, nounset, pipefail) and returns when it has succeeded;
// throws std::runtime_error with the end of its standard error when it fails or runs longer
// than 30 minutes. Standard output goes where the script sends it (nothing is captured).
void run_script(const std::string& script);

// The path as one bash word: single-quoted.
std::string shell_word(const std::filesystem::path& path);
// The paths as bash words separated by spaces.
std::string shell_words(const std::vector<std::filesystem::path>& paths);

// Where run_script keeps the standard error of the scripts; set once before any run.
void set_log_dir(const std::filesystem::path& dir);

// "1.23 s", "1.52 GB/s" (decimal gigabytes), "512 MiB".
std::string seconds_text(double seconds);
std::string rate_text(std::uint64_t bytes, double seconds);
std::string size_text(std::uint64_t bytes);
std::string fixed(double value, int decimals);

}  // namespace lumaret::bench
