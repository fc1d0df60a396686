#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumaret::bench {

// The rows of the benchmark table. Each makes its own data below the work directory, measures
// our operation and the reference tools in the same run, removes its large files again and
// returns its line. A row throws std::exception when its data cannot be made or a contender
// fails (our operation included: a benchmark of a failing path would measure nothing).

struct Sizes {
  std::uint64_t installation;  // verified and checked: 200 files
  std::uint64_t package;       // ZIP extracted, downloaded, and the larger of the two applies
  std::uint64_t databases;     // backed up
  std::uint64_t small_apply;   // ZIP of the smaller apply, whose peak memory the larger keeps
  int rounds;                  // each contender's figure is its shortest of this many runs
};

Sizes full_sizes();
Sizes quick_sizes();  // a smoke run: small data, one round

struct Context {
  Sizes sizes;
  std::filesystem::path work;  // absolute, free of links; emptied before and after the run
  std::filesystem::path self;  // this executable, for the runs measured in a child process

  // work / name, empty and existing.
  std::filesystem::path fresh(const std::string& name) const;
};

// One line of the table.
struct Result {
  std::string row;
  std::string subject;    // what ran, on which data
  std::string ours;       // our figure
  std::string reference;  // the reference figures of the same run
  std::string ratio;
  std::string target;  // empty when the row has none
  std::optional<bool> met;
  std::optional<double> seconds;  // our time, for the table of both builds
};

Result verification(const Context& context);
// Processor-bound work alone: SHA-256 of data in memory, and the backup's Deflate on one thread.
Result sha256_in_memory(const Context& context);
Result deflate_level(const Context& context);
Result extraction(const Context& context);
// The backup on its threads and on one.
std::vector<Result> backup(const Context& context);
Result update_check(const Context& context);
// Download and peak memory share one portal and its large package; either may be left out.
std::vector<Result> portal_rows(const Context& context, bool download, bool memory);

// The child process of the memory row: arguments "--origin O --install DIR --data DIR", a
// clean installation of the shell and the schedule core from the portal at O; prints
// "peak_kib <n>", the peak resident memory of the apply alone. Returns the exit code.
int apply_child(int argc, char** argv);

}  // namespace lumaret::bench
