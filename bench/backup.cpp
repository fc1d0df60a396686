// Backup: Setup::backup_databases of a profile's SQLite databases against bsdtar writing a ZIP
// of the same files followed by a read-back of the archive's content through openssl dgst.
#include <filesystem>

#include "backup/backup.h"
#include "measure.h"
#include "rows.h"
#include "setup/setup.h"
#include "shapes.h"
#include "support/dev_keys.h"
#include "support/installation_maker.h"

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
  const fs::path ours = root / "ours.zip";
  const fs::path theirs = root / "theirs.zip";
  std::size_t stored = 0;
  const std::vector<double> t = shortest_times(
      context.sizes.rounds,
      {{[&] { stored = setup.backup_databases(ours); }, [&] { fs::remove(ours); }},
       {[&] {
          run_script("cd " + shell_word(installation.data_dir) + "\nbsdtar --format zip -cf " +
                     shell_word(theirs) + " " + shell_words(names) + "\nbsdtar -xOf " +
                     shell_word(theirs) + " | openssl dgst -sha256 >/dev/null");
        },
        [&] { fs::remove(theirs); }}});
  const std::uint64_t ours_size = fs::file_size(ours);
  const std::uint64_t theirs_size = fs::file_size(theirs);
  fs::remove_all(root);

  const double ratio = t[0] / t[1];
  Result result;
  result.row = "backup";
  result.subject = "`Setup::backup_databases`, " + size_text(bytes) + " in " +
                   std::to_string(stored) + " SQLite databases, ZIP " + size_text(ours_size);
  result.ours = seconds_text(t[0]) + " (" + rate_text(bytes, t[0]) + ")";
  result.reference = "`bsdtar --format zip -cf` + `bsdtar -xOf | openssl dgst -sha256` " +
                     seconds_text(t[1]) + ", ZIP " + size_text(theirs_size);
  result.ratio = "time " + fixed(ratio, 2) + " of bsdtar + read-back";
  result.target = "≤ 1.3";
  result.met = ratio <= 1.3;
  return result;
}

}  // namespace lumaret::bench
