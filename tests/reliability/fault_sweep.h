#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fault_injection.h"

namespace lumaret::test {

// The fault sweep: an operation run once to count its mutating file operations, then once for
// every operation N with N failing, and once more with the process dying right before N. After
// each run the user's next step runs (recovery of a pending journal, the next check) and the
// tree must be exactly as before the operation or exactly as after it, as (path, digest) pairs
// of its files, apart from the documented leftovers: lock files, the transaction work areas
// under "runtime/lumaret-updater/transactions/" (whose backups must hold original content) and,
// after a run that died or whose last operation failed, files under temporary names
// (".lumaret-tmp-", ".lumaret-download-", ".lumaret-setup-new-", ".lumaret-restore-",
// ".lumaret-backup-", ".portal-refresh-"). A run that died before its journal existed may also
// leave complete copies in new version directories. What a transaction draws at random (its
// id, version directory and prepared-copy suffixes, "updated_at" times; not those the tree held
// before) is compared as a placeholder, and a journal file by its plan, so two runs of one
// transaction compare equal. A failed run also leaves no new work area behind. Then, where the
// plan says how, the operation runs once more, as the user would try again, and the leftovers
// must be gone: the whole tree must be as after a run without a fault, but for what is left of
// the extracted packages in a finished transaction's work area (their removal may fail, and
// the transaction ignores that).
//
// Every run of the sweep's operation happens in a forked child process (where `fork_unavailable`
// of support/child_process.h is empty), so that a run that dies or fails leaves this process as it
// was, and the seam counts the child's operations only. The functions here run on the test's only
// thread; fork while no other thread runs.

// How a run in a child process ended.
struct ChildEnd {
  bool died_at_fault = false;    // the child ended at the chosen operation (Mode::exit)
  std::uint64_t operations = 0;  // operations it counted, when it ran to its end
  std::string failure;           // what the operation threw; empty when it returned
};

// Runs `operation` in a forked child with `plan` armed and waits for it, at most 5 minutes (then
// the child is killed and std::runtime_error thrown). A child that ends with the plan's exit code
// before reporting died at the fault, also when the operation armed an exit plan of its own.
// Nothing the child does reaches this process but through the disk and the result.
ChildEnd run_in_child(const platform::fault::Plan& plan, const std::function<void()>& operation);

// Runs `operation` in this process with `plan` armed and disarms the seam again on every path.
// Only for plans under which the operation cannot end the process (no exit or crash mode) and
// for an operation that changes nothing of this process that a later run would see.
ChildEnd run_in_this_process(const platform::fault::Plan& plan,
                             const std::function<void()>& operation);

// Says what a file holds when its bytes cannot be compared between two runs (a session with
// fresh tokens, an archive with its time of creation): a text that stands for its content, or
// nothing to compare its content. `name` is relative to the judged root, with "/" separators.
using Describe = std::function<std::optional<std::string>(const std::string& name,
                                                          const std::filesystem::path& file)>;

// What the sweep needs of a scenario.
struct SweepPlan {
  std::string name;
  // The tree under judgement, and what to compare of files that differ between runs.
  std::filesystem::path root;
  Describe describe;
  // Puts the tree back as it was before the operation.
  std::function<void()> restore;
  // The operation; runs in the child.
  std::function<void()> operation;
  // What the user does next, in this process; returns what it saw (statuses, for example),
  // which must match what it sees in the state the tree is found in. Throws on failure.
  std::function<std::string()> next_step;
  // A failed run that rolls back leaves the whole tree (directories included) exactly as
  // `restore` made it, without any leftover.
  bool rolled_back_exactly = false;
  // The user's obvious step after a failed or killed run and `next_step`: the same operation
  // once more, in a child. It must succeed and leave the whole tree (directories, lock files
  // and work areas included, random names as placeholders) exactly as the run without a fault
  // and its `next_step` left it: no temporary file, no stray version directory, no extra work
  // area. Empty: the sweep does not run it.
  std::function<void()> retry;
};

// What a sweep found: the operations counted, the runs made and every point that broke the
// invariant, each described with its mode, its number and what went wrong.
struct SweepResult {
  std::uint64_t operations = 0;
  std::size_t points = 0;
  std::size_t ended_before = 0;       // runs that left the state before the operation
  std::size_t ended_after = 0;        // runs that left the state after it
  std::size_t retried = 0;            // points after which the operation ran again
  std::size_t retries_held = 0;       // of them, those that then left the tree as without a fault
  std::set<std::string> temporaries;  // prefixes of temporary files that runs left behind
  std::vector<std::string> faults;
};

// Runs the sweep and prints one line with its figures.
SweepResult sweep(const SweepPlan& plan);

// What the transient pass found: the points run (each an operation held for a moment), those
// that ended as a clean success, and every point that did not, described.
struct TransientSweepResult {
  std::size_t points = 0;
  std::size_t succeeded = 0;
  std::vector<std::string> faults;
};

// The transient pass, a sweep of its own: the operation run once for every replace, move, copy
// and removal it makes, with that operation's first `failing_tries` tries failing as another
// program that holds the file for a moment makes them fail (the platform's errors of such a
// hold, `held_file_errors`, in turn). Below the
// bound of the layer's retry every run must end as a clean success: the operation returns, and the
// tree and what the next step sees are exactly as after a run without any fault. These runs never
// end the process, so they run in this one, on every build: the operation must leave this process
// as it found it. Prints one line with its figures.
TransientSweepResult transient_sweep(const SweepPlan& plan, std::uint64_t failing_tries);

// Copies the tree `from` to `to`, replacing whatever is at `to` (files keep their permissions).
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lumaret::test
