#include "reliability/fault_sweep.h"

#include <cerrno>
#include <chrono>
#include <iostream>
#include <regex>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "support/makers/tree_snapshot.h"
#include "support/platform/held_errors.h"
#include "support/platform/temp_dir.h"

namespace lumaret::test {
namespace fs = std::filesystem;
namespace fault = platform::fault;

namespace {

constexpr const char* kTemporaryPrefixes[] = {".lumaret-tmp-",       ".lumaret-download-",
                                              ".lumaret-setup-new-", ".lumaret-restore-",
                                              ".lumaret-backup-",    ".portal-refresh-"};
constexpr const char* kWorkAreas = "runtime/lumaret-updater/transactions/";

// A tree as the invariant sees it: every file that is not a documented leftover by its name with
// the random parts replaced, and the digest of its content after the same replacement (or what
// a `Describe` says of it); the leftovers by their real names and digests; the digests of all.
struct Picture {
  Tree files;
  Tree leftovers;
  std::set<std::string> contents;
};

std::string file_name(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The prefix of a temporary name; empty for any other name.
std::string temporary_prefix(const std::string& name) {
  const std::string base = file_name(name);
  for (const char* prefix : kTemporaryPrefixes) {
    if (base.starts_with(prefix)) return prefix;
  }
  return "";
}

bool temporary_name(const std::string& name) { return !temporary_prefix(name).empty(); }

// Whether the name, its random parts replaced, lies in a version directory a transaction makes.
bool in_new_version_directory(const std::string& name) {
  static const std::regex version_directory(
      "(^|/)([^/]*-setup\\.\\{random\\}|setup-[0-9.]+-\\{random\\})/");
  return std::regex_search(name, version_directory);
}

// The names a transaction draws at random: the transaction id in a shell version directory and
// in its work area, the suffix of a core version directory and that of a prepared copy. The
// first group of each pattern is the random part.
const std::vector<std::regex>& random_parts() {
  static const std::vector<std::regex> parts = {
      std::regex("-setup\\.([0-9a-f]{32})"),
      std::regex("transactions/([0-9a-f]{32})"),
      std::regex("setup-[0-9][0-9.]*-([0-9a-f]{16})"),
      std::regex("\\.lumaret-setup-new-([0-9a-f]{24})"),
  };
  return parts;
}

// Puts "{random}" in place of every random part that is not among `known`, and "{time}" in
// place of every "updated_at" time.
std::string replace_random(const std::string& text, const std::set<std::string>& known) {
  std::string result = text;
  for (const std::regex& part : random_parts()) {
    std::string next;
    std::size_t done = 0;
    for (std::sregex_iterator it(result.begin(), result.end(), part), end; it != end; ++it) {
      const std::smatch& match = *it;
      if (known.contains(match.str(1))) continue;
      const auto at = static_cast<std::size_t>(match.position(1));
      next += result.substr(done, at - done) + "{random}";
      done = at + static_cast<std::size_t>(match.length(1));
    }
    result = next + result.substr(done);
  }
  static const std::regex updated("\"updated_at\": ?\"[^\"]*\"");
  return std::regex_replace(result, updated, "\"updated_at\":\"{time}\"");
}

// A journal file stands for its plan: its mode and the keys it changes and creates. Its digests
// cover files with random names and times, so they differ between two runs of one transaction.
std::string journal_plan(const std::string& text, const std::set<std::string>& known) {
  try {
    const nlohmann::json journal = nlohmann::json::parse(text);
    std::string plan = "journal " + journal.value("mode", std::string()) + ":";
    for (const auto& change : journal.at("changes")) {
      plan += " " + replace_random(change.at("key").get<std::string>(), known);
    }
    std::set<std::string> created;
    for (const auto& entry : journal.at("created").items())
      created.insert(replace_random(entry.key(), known));
    plan += " created:";
    for (const std::string& key : created) plan += " " + key;
    return plan;
  } catch (const std::exception& error) {
    return std::string("journal that does not read: ") + error.what();
  }
}

bool work_area(const std::string& name) {
  const std::size_t at = name.find(kWorkAreas);
  return at != std::string::npos && (at == 0 || name[at - 1] == '/');
}

// What a finished transaction may keep of its extracted packages: it ignores a failure to
// remove them (the next transaction removes the whole work area).
bool extracted_package(const std::string& name) {
  static const std::regex pattern(
      "(.*/)?runtime/lumaret-updater/transactions/[^/]+/(shell|schedule|calendar)(/.*)?");
  return std::regex_match(name, pattern);
}

bool documented_leftover(const std::string& name) {
  return file_name(name).ends_with(".lock") || work_area(name) || temporary_name(name);
}

// Differences of `got` from the state `want`. A run that died may leave, besides the documented
// leftovers, complete copies in version directories that no pointer names yet (the staging
// writes them before the journal exists); they must hold exactly what the finished
// transaction puts there.
std::vector<std::string> differences(const Picture& got, const Picture& want,
                                     const Picture& finished, const Picture& original, bool died,
                                     bool want_is_original, bool temporaries) {
  std::vector<std::string> found;
  for (const auto& [name, digest] : want.files) {
    const auto it = got.files.find(name);
    if (it == got.files.end()) {
      found.push_back("- " + name);
    } else if (it->second != digest) {
      found.push_back("~ " + name + " (" + it->second.substr(0, 80) + ")");
    }
  }
  for (const auto& [name, digest] : got.files) {
    if (want.files.contains(name)) continue;
    const auto complete = finished.files.find(name);
    const bool staged_copy = died && want_is_original && in_new_version_directory(name) &&
                             complete != finished.files.end() && complete->second == digest;
    if (!staged_copy) found.push_back("+ " + name);
  }
  for (const auto& [name, digest] : got.leftovers) {
    if (!temporaries && temporary_name(name)) found.push_back("+ " + name + " (temporary file)");
    if (work_area(name) && name.find("/backups/") != std::string::npos &&
        !original.contents.contains(digest)) {
      found.push_back("~ " + name + " (a backup that holds no original content)");
    }
  }
  return found;
}

// Entries of a raw tree that appeared, vanished or changed.
std::vector<std::string> tree_changes(const Tree& was, const Tree& is) {
  std::vector<std::string> found;
  for (const auto& [name, digest] : was) {
    const auto it = is.find(name);
    if (it == is.end())
      found.push_back("- " + name);
    else if (it->second != digest)
      found.push_back("~ " + name);
  }
  for (const auto& entry : is) {
    if (!was.contains(entry.first)) found.push_back("+ " + entry.first);
  }
  return found;
}

// Files of transaction work areas that the state before did not have. A transaction that fails
// and rolls back removes its work area.
std::vector<std::string> new_work_area_files(const Picture& now, const Picture& original) {
  std::vector<std::string> found;
  for (const auto& entry : now.leftovers) {
    if (work_area(entry.first) && !original.leftovers.contains(entry.first)) {
      found.push_back("+ " + entry.first);
    }
  }
  return found;
}

std::string joined(const std::vector<std::string>& lines, std::size_t limit = 8) {
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < limit; ++i) text += (i ? ", " : "") + lines[i];
  if (lines.size() > limit) text += ", ... (" + std::to_string(lines.size()) + " in all)";
  return text;
}

// The random parts a tree already holds: they stay as they are in its pictures, so that a
// leftover of a later transaction never stands in for an installed version directory.
std::set<std::string> random_names(const fs::path& root) {
  std::set<std::string> found;
  const auto collect = [&](const std::string& text) {
    for (const std::regex& part : random_parts()) {
      for (std::sregex_iterator it(text.begin(), text.end(), part), end; it != end; ++it) {
        found.insert(it->str(1));
      }
    }
  };
  if (!fs::exists(fs::symlink_status(root))) return found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    collect(generic_utf8(entry.path().lexically_relative(root)));
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      collect(read_text(entry.path()));
    }
  }
  return found;
}

// What a file's content stands for in a picture: what `describe` says, a journal's plan, a
// JSON document with its random parts replaced, or the digest of the bytes.
std::string described_content(const std::string& name, const fs::path& file,
                              const std::string& content, const std::set<std::string>& known,
                              const Describe& describe) {
  if (std::optional<std::string> described = describe ? describe(name, file) : std::nullopt) {
    return *described;
  }
  if (name.ends_with("setup-last.json") || name.ends_with("setup-pending.json")) {
    return journal_plan(content, known);
  }
  if (name.ends_with(".json")) return sha256(replace_random(content, known));
  return sha256(content);
}

// Adds an entry under its normalised name; two different entries of one name are marked.
void add_entry(Tree& tree, const std::string& name, const std::string& value) {
  const auto [it, inserted] = tree.emplace(name, value);
  if (!inserted && it->second != value) it->second = "two entries of one normalised name";
}

Picture picture(const fs::path& root, const std::set<std::string>& known,
                const Describe& describe) {
  Picture result;
  if (!fs::exists(fs::symlink_status(root))) return result;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory() && !entry.is_symlink()) continue;
    const std::string name = generic_utf8(entry.path().lexically_relative(root));
    if (entry.is_symlink()) {
      result.files[replace_random(name, known)] =
          "link -> " + fs::read_symlink(entry.path()).string();
      continue;
    }
    const std::string content = read_text(entry.path());
    const std::string digest = sha256(content);
    result.contents.insert(digest);
    if (documented_leftover(name)) {
      result.leftovers[name] = digest;
      continue;
    }
    add_entry(result.files, replace_random(name, known),
              described_content(name, entry.path(), content, known, describe));
  }
  return result;
}

// The whole tree, directories, lock files and work areas included, every name with its random
// parts replaced: two runs of one operation that each ran to its end give equal trees.
Tree whole_picture(const fs::path& root, const std::set<std::string>& known,
                   const Describe& describe) {
  Tree result;
  if (!fs::exists(fs::symlink_status(root))) return result;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_string();
    std::string value;
    if (entry.is_symlink()) {
      value = "link -> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      value = "dir";
    } else {
      value = described_content(name, entry.path(), read_text(entry.path()), known, describe);
    }
    add_entry(result, replace_random(name, known), value);
  }
  return result;
}

}  // namespace

namespace {

// The operations the file layer tries again while a file is held, with their names in reports.
constexpr std::pair<fault::Operation, const char*> kRetriedOperations[] = {
    {fault::Operation::replace, "replace"},
    {fault::Operation::move, "move"},
    {fault::Operation::copy, "copy"},
    {fault::Operation::remove, "removal"},
};

}  // namespace

ChildEnd run_in_this_process(const fault::Plan& plan, const std::function<void()>& operation) {
  struct Armed {
    explicit Armed(const fault::Plan& plan) { fault::arm(plan); }
    ~Armed() { fault::disarm(); }
  } armed(plan);
  ChildEnd end;
  try {
    operation();
  } catch (const std::exception& error) {
    end.failure = *error.what() ? error.what() : "(an exception without a message)";
  }
  end.operations = fault::count();
  return end;
}

TransientSweepResult transient_sweep(const SweepPlan& plan, std::uint64_t failing_tries) {
  TransientSweepResult result;
  const std::vector<int> held = held_file_errors();
  const auto fault_at = [&](const std::string& text) { result.faults.push_back(text); };
  plan.restore();
  const std::set<std::string> known = random_names(plan.root);
  const auto look = [&] { return picture(plan.root, known, plan.describe); };
  plan.next_step();
  const Picture original = look();

  plan.restore();
  const ChildEnd clean = run_in_this_process({.nth = 0}, plan.operation);
  if (!clean.failure.empty()) {
    fault_at("the operation fails without any fault: " + clean.failure);
    return result;
  }
  const std::string seen_after = plan.next_step();
  const Picture finished = look();

  for (const auto& [operation, name] : kRetriedOperations) {
    plan.restore();
    const std::uint64_t operations =
        run_in_this_process({.only = operation}, plan.operation).operations;
    for (std::uint64_t n = 1; n <= operations; ++n) {
      const int error = held[result.points % held.size()];
      plan.restore();
      const ChildEnd end = run_in_this_process(
          {.nth = n, .error_number = error, .only = operation, .failing_tries = failing_tries},
          plan.operation);
      ++result.points;
      const std::string point = std::string(name) + " " + std::to_string(n) + " held (errno " +
                                std::to_string(error) + ")";
      if (!end.failure.empty()) {
        fault_at(point + ": the operation fails: " + end.failure);
        continue;
      }
      std::string seen;
      try {
        seen = plan.next_step();
      } catch (const std::exception& failure) {
        fault_at(point + ": the next step fails: " + failure.what());
        continue;
      }
      const auto from_finished =
          differences(look(), finished, finished, original, false, false, false);
      if (!from_finished.empty()) {
        fault_at(point + ": not the state after: " + joined(from_finished));
      } else if (seen != seen_after) {
        fault_at(point + ": the next step sees " + seen);
      } else {
        ++result.succeeded;
      }
    }
  }
  std::cout << "[ sweep    ] " << plan.name << ", files held for a moment: " << result.points
            << " points run (each replace, move, copy and removal failing its first "
            << failing_tries << " tries), " << result.succeeded << " ended as a clean success; "
            << result.faults.size() << " did not" << std::endl;
  return result;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

SweepResult sweep(const SweepPlan& plan) {
  SweepResult result;
  const auto fault_at = [&](const std::string& text) { result.faults.push_back(text); };

  plan.restore();
  const std::set<std::string> known = random_names(plan.root);
  const auto look = [&] { return picture(plan.root, known, plan.describe); };
  const Tree pristine = plan.rolled_back_exactly ? snapshot(plan.root) : Tree{};
  const std::string seen_before = plan.next_step();
  const Picture original = look();

  plan.restore();
  const ChildEnd counted = run_in_child({.nth = 0}, plan.operation);
  if (!counted.failure.empty()) {
    fault_at("the operation fails without any fault: " + counted.failure);
    return result;
  }
  result.operations = counted.operations;
  const std::string seen_after = plan.next_step();
  const Picture finished = look();
  const Tree completed = whole_picture(plan.root, known, plan.describe);

  for (const fault::Mode mode : {fault::Mode::fail, fault::Mode::exit}) {
    const bool dies = mode == fault::Mode::exit;
    for (std::uint64_t n = 1; n <= result.operations; ++n) {
      plan.restore();
      const ChildEnd end =
          run_in_child({.nth = n, .error_number = ENOSPC, .mode = mode}, plan.operation);
      ++result.points;
      std::string point = (dies ? "dying at " : "failing at ") + std::to_string(n);
      if (!end.failure.empty()) point += " (" + end.failure + ")";
      if (dies && !end.died_at_fault) {
        fault_at(point + ": the run did not reach that operation");
        continue;
      }
      const Tree left = !dies && plan.rolled_back_exactly ? snapshot(plan.root) : Tree{};
      std::string seen;
      try {
        seen = plan.next_step();
      } catch (const std::exception& error) {
        fault_at(point + ": the next step fails: " + error.what());
        continue;
      }
      const Picture now = look();
      for (const auto& entry : now.leftovers) {
        if (temporary_name(entry.first)) result.temporaries.insert(temporary_prefix(entry.first));
      }
      // A temporary file stays after a dying run, or when the failing operation was the last
      // of its run: the file's own removal, whose failure nobody can act on.
      const bool temporaries = dies || end.operations == n;
      const auto from_original =
          differences(now, original, finished, original, dies, true, temporaries);
      const auto from_finished =
          differences(now, finished, finished, original, dies, false, temporaries);
      const bool took_effect = !from_original.empty() && from_finished.empty();
      if (from_original.empty()) {
        ++result.ended_before;
        if (seen != seen_before) fault_at(point + ": the next step sees " + seen);
        if (!dies && !end.failure.empty()) {
          const auto kept = new_work_area_files(now, original);
          if (!kept.empty()) fault_at(point + ": the rollback keeps " + joined(kept));
        }
        if (!dies && !end.failure.empty() && plan.rolled_back_exactly && left != pristine) {
          fault_at(point + ": the rollback leaves " + joined(tree_changes(pristine, left)));
        }
      } else if (from_finished.empty()) {
        ++result.ended_after;
        if (seen != seen_after) fault_at(point + ": the next step sees " + seen);
      } else {
        fault_at(point + ": neither state; against the state before: " + joined(from_original) +
                 "; against the state after: " + joined(from_finished));
      }
      if (!plan.retry) continue;
      ++result.retried;
      // A run that took effect in full (a fault after its last step that counts) leaves the user
      // nothing to do again: its directories must already be what a run without a fault left.
      // Any other run is done again, and must then end there.
      const ChildEnd again = took_effect ? ChildEnd{} : run_in_child({.nth = 0}, plan.retry);
      if (!again.failure.empty()) {
        fault_at(point + ": the same operation again fails: " + again.failure);
        continue;
      }
      auto left_over = tree_changes(completed, whole_picture(plan.root, known, plan.describe));
      std::erase_if(left_over, [](const std::string& change) {
        return change.starts_with("+ ") && extracted_package(change.substr(2));
      });
      if (left_over.empty()) {
        ++result.retries_held;
      } else {
        fault_at(point + ": after the same operation again, against a run without a fault: " +
                 joined(left_over));
      }
    }
  }
  std::cout << "[ sweep    ] " << plan.name << ": " << result.operations
            << " mutating file operations, " << result.points
            << " points tried (each operation failing, then the process dying before it); "
            << result.ended_before << " ended as before, " << result.ended_after << " as after";
  if (plan.retry) {
    std::cout << "; " << result.retried << " run again (or, where the run took effect, taken as"
              << " it stood), " << result.retries_held
              << " of them then exactly as a run without a fault";
  }
  if (!result.temporaries.empty()) {
    std::cout << "; temporary files left behind:";
    for (const std::string& prefix : result.temporaries) std::cout << " " << prefix << "*";
  }
  std::cout << "; " << result.faults.size() << " broke the invariant" << std::endl;
  return result;
}

}  // namespace lumaret::test
