// Extraction: extract_zip of a package ZIP whose scripts and binaries are deflated and whose
// media is stored, against bsdtar -xf followed by openssl dgst of the extracted files.
#include <filesystem>

#include "core/extract.h"
#include "core/files.h"
#include "core/manifest.h"
#include "core/text.h"
#include "measure.h"
#include "rows.h"
#include "shapes.h"
#include "support/makers/zip_maker.h"

namespace lumaret::bench {

namespace fs = std::filesystem;

namespace {

// The ZIP of the files (media stored, everything else deflated) and the manifest fields
// extract_zip matches it against.
Manifest write_package(const fs::path& zip, const test::PackageFiles& files) {
  Manifest manifest;
  std::vector<test::ZipEntry> entries;
  for (const auto& [name, data] : files) {
    manifest.files[name] = FileInfo{sha256(data), data.size()};
    test::ZipEntry entry = test::ZipEntry::file(name, data);
    entries.push_back(content_of(name) == Content::media ? entry.store() : entry);
  }
  test::write_zip(zip, entries);
  const auto [digest, size] = hash_file(zip, 1073741824);
  manifest.sha256 = digest;
  manifest.size = size;
  return manifest;
}

}  // namespace

Result extraction(const Context& context) {
  const fs::path root = context.fresh("extraction");
  const fs::path zip = root / "package.zip";
  std::uint64_t bytes = 0;
  std::uint64_t stored = 0;
  std::vector<fs::path> extracted;
  Manifest manifest;
  {
    const test::PackageFiles files =
        runtime_package("2.1.0", content_for_zip(context.sizes.package), 2);
    manifest = write_package(zip, files);
    for (const auto& [name, data] : files) {
      bytes += data.size();
      if (content_of(name) == Content::media) stored += data.size();
      extracted.push_back(root / "theirs" / name);
    }
  }
  const fs::path ours = root / "ours";
  const fs::path theirs = root / "theirs";
  const std::vector<double> t = shortest_times(
      context.sizes.rounds,
      {{[&] { extract_zip(zip, ours, manifest); }, [&] { fs::remove_all(ours); }},
       {[&] {
          run_script("bsdtar -xf " + shell_word(zip) + " -C " + shell_word(theirs) +
                     "\nopenssl dgst -sha256 " + shell_words(extracted) + " >/dev/null");
        },
        [&] {
          fs::remove_all(theirs);
          fs::create_directories(theirs);
        }}});
  fs::remove_all(root);

  const double ratio = t[0] / t[1];
  Result result;
  result.row = "extraction";
  result.subject = "`extract_zip` of a package of " + size_text(manifest.size) + ": " +
                   size_text(bytes) + " in " + std::to_string(manifest.files.size()) + " files, " +
                   size_text(stored) + " stored, the rest deflated";
  result.ours = seconds_text(t[0]);
  result.reference = "`bsdtar -xf` + `openssl dgst -sha256` of the output " + seconds_text(t[1]);
  result.ratio = "time " + fixed(ratio, 2) + " of bsdtar + hashing";
  result.target = "≤ 1.3";
  result.met = ratio <= 1.3;
  result.seconds = t[0];
  return result;
}

}  // namespace lumaret::bench
