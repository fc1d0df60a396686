// Backup: Setup::backup_databases of a profile's SQLite databases against bsdtar writing a ZIP
// of the same files followed by a read-back of the archive's content through openssl dgst,
// once at libarchive's default Deflate level (what the backup used to write) and once at the
// backup's own level (the library's limit at that level).
#include <filesystem>

#include "backup/backup.h"
#include "measure.h"
#include "rows.h"
#include "setup/setup.h"
#include "shapes.h"
#include "support/portal/dev_keys.h"
#include "support/makers/installation_maker.h"

namespace lumaret::bench {

namespace fs = std::filesystem;

Result backup(const Context& context) {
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
  const std::string level = kBackupCompressionLevel;
  const fs::path ours = root / "ours.zip";
  const fs::path by_default = root / "default.zip";
  const fs::path at_level = root / "level.zip";
  std::size_t stored = 0;
  const std::vector<double> t =
      shortest_times(context.sizes.rounds,
                     {{[&] { stored = setup.backup_databases(ours); }, [&] { fs::remove(ours); }},
                      bsdtar_zip("", by_default),
                      bsdtar_zip("--options zip:compression-level=" + level + " ", at_level)});
  const std::uint64_t ours_size = fs::file_size(ours);
  const std::uint64_t default_size = fs::file_size(by_default);
  const std::uint64_t level_size = fs::file_size(at_level);
  fs::remove_all(root);

  const double of_default = t[0] / t[1];
  const double of_level = t[0] / t[2];
  Result result;
  result.row = "backup";
  result.subject = "`Setup::backup_databases` (level " + level + "), " + size_text(bytes) + " in " +
                   std::to_string(stored) + " SQLite databases, ZIP " + size_text(ours_size);
  result.ours = seconds_text(t[0]) + " (" + rate_text(bytes, t[0]) + ")";
  result.reference = "`bsdtar --format zip -cf` + `bsdtar -xOf | openssl dgst -sha256` " +
                     seconds_text(t[1]) + ", ZIP " + size_text(default_size) +
                     "; the same with `--options zip:compression-level=" + level + "` " +
                     seconds_text(t[2]) + ", ZIP " + size_text(level_size);
  result.ratio = "time " + fixed(of_default, 2) + " of bsdtar + read-back at the default level, " +
                 fixed(of_level, 2) + " at level " + level;
  result.target = "≤ 0.5 of the default level, ≤ 1.2 at level " + level;
  result.met = of_default <= 0.5 && of_level <= 1.2;
  return result;
}

}  // namespace lumaret::bench
