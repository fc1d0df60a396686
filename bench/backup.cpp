// Backup: Setup::backup_databases of a profile's SQLite databases (deflated on the backup's
// threads) and the same archive written on one thread, against bsdtar writing a ZIP of the same
// files followed by a read-back of the archive's content through openssl dgst, once at
// libarchive's default Deflate level (what the backup used to write) and once at the backup's
// own level (one core's limit at that level).
#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "measure.h"
#include "rows.h"
#include "setup/setup.h"
#include "shapes.h"
#include "support/makers/installation_maker.h"
#include "support/portal/dev_keys.h"

namespace lumaret::bench {

namespace fs = std::filesystem;

std::vector<Result> backup(const Context& context) {
  const fs::path root = context.fresh("backup");
  const test::Installation installation(root / "installation");
  make_databases(installation.data_dir, context.sizes.databases, 3);
  const Setup setup(installation.config(), test::dev_release_public_text());

  std::vector<fs::path> names;
  std::uint64_t bytes = 0;
  for (const auto& [name, path] : inventory(installation.data_dir)) {
    names.push_back(name);
    bytes += fs::file_size(path);
  }
  // bsdtar writing a ZIP of the same files with `options`, then reading every entry back
  // into a digest, as our backup does before it accepts the archive.
  const auto bsdtar_zip = [&](const std::string& options, const fs::path& zip) {
    return Contender{[&, options, zip] {
                       run_script("cd " + shell_word(installation.data_dir) +
                                  "\nbsdtar --format zip " + options + "-cf " + shell_word(zip) +
                                  " " + shell_words(names) + "\nbsdtar -xOf " + shell_word(zip) +
                                  " | openssl dgst -sha256 >/dev/null");
                     },
                     [zip] { fs::remove(zip); }};
  };
  const std::string level = std::to_string(kBackupCompressionLevel);
  const fs::path ours = root / "ours.zip";
  const fs::path single = root / "single.zip";
  const fs::path by_default = root / "default.zip";
  const fs::path at_level = root / "level.zip";
  std::size_t stored = 0;
  // The backup job's own call, on its threads, and the same archive written on one thread
  // (which skips only the locks and the process check, a few milliseconds).
  const std::vector<double> t =
      shortest_times(context.sizes.rounds,
                     {{[&] { stored = setup.backup_databases(ours); }, [&] { fs::remove(ours); }},
                      {[&] { archive_databases(installation.data_dir, single, {}, {}, 1); },
                       [&] { fs::remove(single); }},
                      bsdtar_zip("", by_default),
                      bsdtar_zip("--options zip:compression-level=" + level + " ", at_level)},
                     2);
  // A run of ours alone (the Windows build's) writes no reference archives.
  const auto size_of = [](const fs::path& zip) {
    return fs::exists(zip) ? fs::file_size(zip) : std::uint64_t{0};
  };
  const std::uint64_t ours_size = fs::file_size(ours);
  const std::uint64_t single_size = fs::file_size(single);
  const std::uint64_t default_size = size_of(by_default);
  const std::uint64_t level_size = size_of(at_level);
  fs::remove_all(root);

  const std::string reference =
      "`bsdtar --format zip -cf` + `bsdtar -xOf | openssl dgst -sha256` " + seconds_text(t[2]) +
      ", ZIP " + size_text(default_size) +
      "; the same with `--options zip:compression-level=" + level + "` " + seconds_text(t[3]) +
      ", ZIP " + size_text(level_size);
  const std::string data = size_text(bytes) + " in " + std::to_string(stored) + " SQLite databases";
  const unsigned threads =
      std::min(kBackupThreads, std::max(std::thread::hardware_concurrency(), 1u));

  Result parallel;
  parallel.row = "backup";
  parallel.subject = "`Setup::backup_databases` (level " + level + ", " + std::to_string(threads) +
                     " threads), " + data + ", ZIP " + size_text(ours_size);
  parallel.ours = seconds_text(t[0]) + " (" + rate_text(bytes, t[0]) + ")";
  parallel.reference = reference;
  const double time_of_default = t[0] / t[2];
  const double size_of_default = static_cast<double>(ours_size) / static_cast<double>(default_size);
  parallel.ratio = "time " + fixed(time_of_default, 2) + ", size " + fixed(size_of_default, 2) +
                   " of bsdtar + read-back at the default level";
  parallel.target = "time ≤ 0.25, size ≤ 1.2 of the default level";
  parallel.met = time_of_default <= 0.25 && size_of_default <= 1.2;
  parallel.seconds = t[0];

  Result one;
  one.row = "backup";
  one.subject = "`archive_databases` on 1 thread (level " + level + "), " + data + ", ZIP " +
                size_text(single_size);
  one.ours = seconds_text(t[1]) + " (" + rate_text(bytes, t[1]) + ")";
  one.reference = "the same bsdtar runs";
  const double of_level = t[1] / t[3];
  one.ratio = "time " + fixed(of_level, 2) + " of bsdtar + read-back at level " + level + "; " +
              fixed(t[0] / t[1], 2) + " for " + std::to_string(threads) + " threads against 1";
  one.target = "≤ 1.2 at level " + level;
  one.met = of_level <= 1.2;
  one.seconds = t[1];
  return {parallel, one};
}

}  // namespace lumaret::bench
