// lumaret-bench: prints one Markdown table; each row our figure, the figures of the standard
// tools measured in the same run, and their ratio. See docs/performance.md.
//
//   lumaret-bench --work DIR [--quick] [--rows verification,extraction,...] [--keep]
//
// DIR is emptied first and removed afterwards (unless --keep); every file of the run, the
// portal's store included, lies below it.
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "host.h"
#include "measure.h"
#include "platform/system.h"
#include "publish/options.h"
#include "rows.h"

namespace lumaret::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1048576;

const std::vector<std::string> kRows = {"sha256",   "deflate", "verification", "extraction",
                                        "download", "backup",  "memory",       "check"};

std::set<std::string> chosen_rows(const std::string& list) {
  std::set<std::string> rows;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (std::find(kRows.begin(), kRows.end(), item) == kRows.end()) {
      throw std::invalid_argument("unknown row " + item);
    }
    rows.insert(item);
  }
  return rows;
}

// The rows in table order; a row that fails shows why instead of its figures.
std::vector<Result> run_rows(const Context& context, const std::set<std::string>& rows,
                             bool& failed) {
  std::map<std::string, std::vector<Result>> done;
  const auto attempt = [&](const std::vector<std::string>& names, const auto& run) {
    std::vector<std::string> wanted;
    for (const std::string& name : names) {
      if (rows.count(name)) wanted.push_back(name);
    }
    if (wanted.empty()) return;
    std::cerr << "measuring " << wanted.front()
              << (wanted.size() > 1 ? " and " + wanted.back() : "") << "…" << std::endl;
    try {
      for (Result& result : run()) done[result.row].push_back(std::move(result));
    } catch (const std::exception& e) {
      failed = true;
      for (const std::string& name : wanted) {
        Result result;
        result.row = name;
        result.ours = std::string("failed: ") + e.what();
        done[name].push_back(std::move(result));
      }
    }
  };
  const auto one = [&](Result (*row)(const Context&)) {
    return [&context, row] { return std::vector<Result>{row(context)}; };
  };
  attempt({"sha256"}, one(sha256_in_memory));
  attempt({"deflate"}, one(deflate_level));
  attempt({"verification"}, one(verification));
  attempt({"extraction"}, one(extraction));
  attempt({"download", "memory"}, [&] {
    return portal_rows(context, rows.count("download") != 0, rows.count("memory") != 0);
  });
  attempt({"backup"}, [&] { return backup(context); });
  attempt({"check"}, one(update_check));

  std::vector<Result> table;
  for (const std::string& name : kRows) {
    for (Result& result : done[name]) table.push_back(std::move(result));
  }
  return table;
}

std::string cell(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '|') {
      escaped += "\\|";
    } else if (c == '\n') {
      escaped += ' ';
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The targets are for the full sizes: a quick run's small files weigh fixed per-file costs
// far more, so it judges nothing.
void print_table(const std::vector<Result>& table, bool quick) {
  std::cout << "| Row | What ran | Ours | Reference (same run) | Ratio | Target | Met |\n"
            << "|---|---|---|---|---|---|---|\n";
  for (const Result& r : table) {
    const std::string met = !r.met ? "" : quick ? "(quick run)" : *r.met ? "yes" : "**no**";
    std::cout << "| " << cell(r.row) << " | " << cell(r.subject) << " | " << cell(r.ours) << " | "
              << cell(r.reference) << " | " << cell(r.ratio) << " | " << cell(r.target) << " | "
              << met << " |\n";
  }
}

// One line per row with our time: row, what ran and the seconds, separated by tabs; a row that
// failed or has no time gives its text instead of the seconds.
void write_figures(const fs::path& file, const std::vector<Result>& table) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const Result& r : table) {
    out << r.row << '\t' << cell(r.subject) << '\t'
        << (r.seconds ? fixed(*r.seconds, 3) : cell(r.ours)) << '\n';
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

int run(int argc, char** argv) {
  const publish::CommandOptions args(argc, argv, 1, {"quick", "keep", "ours-only"});
  const bool quick = args.has("quick");
  const std::optional<fs::path> self = platform::executable_path();
  if (!self) throw std::runtime_error("cannot find this executable");
  Context context{.sizes = quick ? quick_sizes() : full_sizes(),
                  .work = fs::weakly_canonical(fs::absolute(args.required("work"))),
                  .self = *self};
  set_ours_only(args.has("ours-only"));
  const std::set<std::string> rows = chosen_rows(
      args.get("rows", "sha256,deflate,verification,extraction,download,backup,memory,check"));

  fs::remove_all(context.work);
  fs::create_directories(context.work / "tmp");
  // Temporary directories of the fixtures (the portal's store among them) lie in the work
  // directory too, for this process and the children it starts.
  use_temp_directory(context.work / "tmp");
  set_log_dir(context.work);

  const std::string load_before = load_average();
  bool failed = false;
  const std::vector<Result> table = run_rows(context, rows, failed);
  std::cout << "Machine: " << machine() << "; load average " << load_before << " at the start, "
            << load_average() << " at the end" << (quick ? "; quick run (small data)" : "")
            << "\n\n";
  print_table(table, quick);
  if (args.has("figures")) write_figures(args.required("figures"), table);
  if (!args.has("keep")) fs::remove_all(context.work);
  return failed ? 1 : 0;
}

}  // namespace

Sizes full_sizes() {
  return {.installation = 1024 * kMiB,
          .package = 512 * kMiB,
          .databases = 1024 * kMiB,
          .small_apply = 64 * kMiB,
          .rounds = 3};
}

Sizes quick_sizes() {
  return {.installation = 16 * kMiB,
          .package = 8 * kMiB,
          .databases = 16 * kMiB,
          .small_apply = 2 * kMiB,
          .rounds = 1};
}

fs::path Context::fresh(const std::string& name) const {
  const fs::path dir = work / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace lumaret::bench

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  try {
    if (argc > 1 && std::string(argv[1]) == "--apply-child") {
      return lumaret::bench::apply_child(argc, argv);
    }
    return lumaret::bench::run(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::cerr << "lumaret-bench: " << e.what()
              << "\nusage: lumaret-bench --work DIR [--quick] [--rows LIST] [--keep]\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "lumaret-bench: " << e.what() << "\n";
    return 1;
  }
}
