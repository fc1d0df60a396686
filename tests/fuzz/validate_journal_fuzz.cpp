// parse_journal and Setup::validate_journal of any document, for a Setup over a fresh
// installation. The members "install_dir" and "data_dir" may hold the placeholders "@program"
// and "@data", replaced by that installation's directories, so that inputs reach the checks
// of the change plan. Only the documented failures may come out, and a journal that validates
// survives writing and reading, and names only files inside the installation's two
// directories, with backups and prepared copies inside their own directories.

#include <filesystem>

#include "core/config.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "fuzz/fuzz_support.h"
#include "setup/setup.h"
#include "setup/state/journal.h"

using namespace lumaret;
using namespace lumaret::fuzz;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const Setup& installation() {
  static const Setup setup = [] {
    Config config;
    config.install_dir = scratch() / "program";
    config.data_dir = scratch() / "data";
    fs::create_directories(config.install_dir);
    fs::create_directories(config.data_dir);
    return Setup(config, "");
  }();
  return setup;
}

void fill_placeholder(json& document, const char* member, const fs::path& directory,
                      const char* placeholder) {
  if (!document.is_object()) return;
  const auto found = document.find(member);
  if (found != document.end() && *found == placeholder) *found = path_utf8(directory);
}

bool inside_installation(const Setup& setup, const fs::path& path) {
  return (within(setup.install_dir, path) && !same_path(setup.install_dir, path)) ||
         (within(setup.data_dir, path) && !same_path(setup.data_dir, path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Setup& setup = installation();
  json document;
  if (!completes(kJson, [&] { document = json::parse(text_of(data, size)); })) return 0;
  fill_placeholder(document, "install_dir", setup.install_dir, "@program");
  fill_placeholder(document, "data_dir", setup.data_dir, "@data");
  Journal journal;
  if (!completes(kJson, [&] { journal = parse_journal(document); })) return 0;
  if (!completes(kError, [&] { setup.validate_journal(journal); })) return 0;

  require(parse_journal(json::parse(to_json(journal).dump())) == journal,
          "a valid journal does not survive writing and reading");
  for (std::size_t number = 0; number < journal.changes.size(); ++number) {
    const Change& change = journal.changes[number];
    fs::path target;
    require(completes(0, [&] { target = setup.resolve(change.key); }),
            "a validated key does not resolve: " + change.key);
    require(inside_installation(setup, target), "a change outside the installation: " + change.key);
    require(same_path(target.parent_path(), (target.parent_path() / change.temp).parent_path()),
            "a prepared copy outside its target's directory: " + change.temp);
    require(within(setup.state("transactions"), setup.backup(journal, number)),
            "a backup outside the work area");
  }
  for (const auto& created : journal.created) {
    const std::string& key = created.first;
    fs::path target;
    require(completes(0, [&] { target = setup.resolve(key); }),
            "a validated created key does not resolve: " + key);
    require(inside_installation(setup, target), "a created file outside the installation: " + key);
  }
  return 0;
}
