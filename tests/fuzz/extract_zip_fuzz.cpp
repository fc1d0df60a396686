// extract_zip of any ZIP against a fixed manifest. The manifest's file list is fixed; its
// package digest and size are those of the input, so that every input gets past the package
// check and into the archive. Only the documented failures may come out; success or failure,
// nothing is written outside the output directory and no link is created in it; after success
// the output holds exactly the manifest's files with their digests, plus directories.

#include <filesystem>
#include <set>

#include "core/errors.h"
#include "core/extract.h"
#include "core/files.h"
#include "core/text.h"
#include "fuzz/fuzz_support.h"

using namespace lumaret;
using namespace lumaret::fuzz;
namespace fs = std::filesystem;

namespace {

// The files of the fixed manifest; the seed corpus holds ZIPs of exactly these contents.
const std::map<std::string, std::string>& contents() {
  static const std::map<std::string, std::string> files = {
      {"main.js", "console.log('lumaret');\n"},
      {"locales/ru.pak", "ru"},
      {"resources/app/assets/app.css", "body {}\n"},
      {"empty.txt", ""},
  };
  return files;
}

Manifest manifest_for(const std::string& zip) {
  Manifest manifest;
  manifest.sha256 = sha256(zip);
  manifest.size = zip.size();
  for (const auto& [name, content] : contents()) {
    manifest.files[name] = FileInfo{sha256(content), content.size()};
  }
  return manifest;
}

void check_nothing_outside(const fs::path& zip, const fs::path& out) {
  for (const auto& entry : fs::directory_iterator(scratch())) {
    require(entry.path() == zip || entry.path() == out,
            "written outside the output directory: " + entry.path().string());
  }
  if (!fs::exists(out)) return;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    require(!entry.is_symlink(), "a link in the output: " + entry.path().string());
    require(entry.is_directory() || entry.is_regular_file(),
            "a special file in the output: " + entry.path().string());
  }
}

void check_exact_files(const fs::path& out) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.is_directory()) continue;
    const std::string name = entry.path().lexically_relative(out).generic_string();
    const auto listed = contents().find(name);
    require(listed != contents().end(), "a file the manifest does not list: " + name);
    require(hash_file(entry.path(), 1 << 20).first == sha256(listed->second),
            "a file with the wrong content: " + name);
    found.insert(name);
  }
  require(found.size() == contents().size(), "a manifest file is missing after success");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = text_of(data, size);
  const fs::path zip = scratch() / "package.zip";
  const fs::path out = scratch() / "out";
  fs::remove_all(out);
  write_bytes(zip, bytes);
  const bool extracted =
      completes(kError | kFilesystem, [&] { extract_zip(zip, out, manifest_for(bytes)); });
  check_nothing_outside(zip, out);
  if (extracted) check_exact_files(out);
  return 0;
}
