// Processor-bound work alone, where the two builds differ only by their compilers and
// libraries: SHA-256 of bytes in memory (OpenSSL) against openssl dgst of the same bytes in a
// cached file, and the backup's Deflate at its level on one thread (zlib) against gzip at the
// same level, both on the bytes of a profile's SQLite databases.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "backup/backup.h"
#include "backup/block_deflate.h"
#include "core/text.h"
#include "measure.h"
#include "rows.h"
#include "shapes.h"

namespace lumaret::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1048576;

// A quarter of the backup row's databases, read into memory and written as one file too.
std::string database_bytes(const Context& context, const fs::path& root, const fs::path& file) {
  const fs::path data = root / "data";
  make_databases(data, context.sizes.databases / 4, 7);
  std::string bytes;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove_all(data);
  std::ofstream(file, std::ios::binary) << bytes;
  return bytes;
}

}  // namespace

Result sha256_in_memory(const Context& context) {
  const fs::path root = context.fresh("sha256");
  const fs::path file = root / "bytes";
  const std::string bytes = database_bytes(context, root, file);
  std::string digest;
  const std::vector<double> t = shortest_times(
      context.sizes.rounds,
      {{[&] { digest = sha256(bytes); }},
       {[&] { run_script("openssl dgst -sha256 " + shell_word(file) + " >/dev/null"); }}});
  fs::remove_all(root);

  Result result;
  result.row = "sha256";
  result.subject = "`sha256` of " + size_text(bytes.size()) + " in memory (SQLite pages)";
  result.ours = seconds_text(t[0]) + " (" + rate_text(bytes.size(), t[0]) + ")";
  result.reference = "`openssl dgst -sha256` of the same bytes in a cached file " +
                     seconds_text(t[1]) + " (" + rate_text(bytes.size(), t[1]) + ")";
  result.ratio = "speed " + fixed(t[1] / t[0], 2) + " of openssl";
  result.seconds = t[0];
  return result;
}

Result deflate_level(const Context& context) {
  const fs::path root = context.fresh("deflate");
  const fs::path file = root / "bytes";
  const std::string bytes = database_bytes(context, root, file);
  const std::string level = std::to_string(kBackupCompressionLevel);
  std::uint64_t deflated = 0;
  const auto deflate_all = [&] {
    deflated = 0;
    BlockDeflate deflate(1, kBackupCompressionLevel, kBackupBlocksPerThread,
                         [&](const DeflatedBlock& block) { deflated += block.data.size(); });
    for (std::size_t at = 0; at < bytes.size(); at += kBackupDeflateBlock) {
      const std::size_t size = std::min(kBackupDeflateBlock, bytes.size() - at);
      deflate.add(std::string_view(bytes).substr(at, size), at + size == bytes.size());
    }
    deflate.finish();
  };
  const std::vector<double> t = shortest_times(
      context.sizes.rounds,
      {{deflate_all},
       {[&] { run_script("gzip -" + level + " -c " + shell_word(file) + " >/dev/null"); }}});
  fs::remove_all(root);

  Result result;
  result.row = "deflate";
  result.subject = "the backup's Deflate (level " + level + ", 1 thread) of " +
                   size_text(bytes.size()) + " of SQLite pages in memory, to " +
                   size_text(deflated);
  result.ours = seconds_text(t[0]) + " (" + rate_text(bytes.size(), t[0]) + ")";
  result.reference =
      "`gzip -" + level + "` of the same bytes in a cached file " + seconds_text(t[1]);
  result.ratio = "time " + fixed(t[0] / t[1], 2) + " of gzip";
  result.seconds = t[0];
  return result;
}

}  // namespace lumaret::bench
