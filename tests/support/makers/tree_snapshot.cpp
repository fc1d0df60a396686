#include "support/makers/tree_snapshot.h"

#include <cstdint>

#include "core/directories.h"
#include "core/files.h"
#include "core/text.h"
#include "support/platform/temp_dir.h"

namespace lumaret::test {
namespace fs = std::filesystem;

Tree snapshot(const fs::path& root) {
  constexpr std::uint64_t kFileLimit = std::uint64_t{1} << 32;
  Tree tree;
  // Walked and read through the platform layer, which reaches entries beyond MAX_PATH.
  walk_tree(root, [&](const fs::path& entry, const platform::Attributes& attributes) {
    const std::string name = generic_utf8(entry.lexically_relative(root));
    if (attributes.reparse_point) {
      tree[name] = "link -> " + path_utf8(fs::read_symlink(entry));
    } else if (attributes.directory) {
      tree[name] = "dir";
    } else if (attributes.special) {
      tree[name] = "special";  // a pipe is never opened: that would wait for a writer
    } else if (name.ends_with(".lock")) {
      tree[name] = "lock";
    } else {
      tree[name] = hash_file(entry, kFileLimit).first;
    }
    return true;
  });
  return tree;
}

std::vector<std::string> differences(const Tree& before, const Tree& after) {
  std::vector<std::string> names;
  for (const auto& [name, value] : before) {
    const auto found = after.find(name);
    if (found == after.end()) {
      names.push_back("- " + name);
    } else if (found->second != value) {
      names.push_back("~ " + name);
    }
  }
  for (const auto& entry : after) {
    if (!before.contains(entry.first)) names.push_back("+ " + entry.first);
  }
  return names;
}

}  // namespace lumaret::test
