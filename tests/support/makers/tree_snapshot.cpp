#include "support/makers/tree_snapshot.h"

#include "core/text.h"
#include "support/platform/temp_dir.h"

namespace lumaret::test {
namespace fs = std::filesystem;

Tree snapshot(const fs::path& root) {
  Tree tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = generic_utf8(entry.path().lexically_relative(root));
    if (entry.is_symlink()) {
      tree[name] = "link -> " + path_utf8(fs::read_symlink(entry.path()));
    } else if (entry.is_directory()) {
      tree[name] = "dir";
    } else if (!entry.is_regular_file()) {
      tree[name] = "special";  // a pipe is never opened: that would wait for a writer
    } else if (name.ends_with(".lock")) {
      tree[name] = "lock";
    } else {
      tree[name] = sha256(read_text(entry.path()));
    }
  }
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
