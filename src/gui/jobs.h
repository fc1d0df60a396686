#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "portal/account.h"
#include "setup/row.h"

namespace lumaret {

class Setup;

// The background jobs of the window, without any toolkit: what a job takes along, what it
// hands back, and the runner that keeps at most one job on one worker thread. A job reports
// to the window thread only through a `JobPoster`, which each view implements with its
// toolkit's posted messages.

// The kinds of job, with their result names "check", "apply", "install_missing",
// "switch_stable", "repair" (or "confirm_upgrade"), "diagnose" and "backup".
enum class JobKind { check, apply, install_missing, switch_stable, repair, diagnose, backup };

// The result name of a kind.
const char* result_name(JobKind kind);

// How far the bytes of a download, an extraction or a backup have got; `total` is never 0.
struct ByteProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const ByteProgress&) const = default;
};

// What a job hands to the window when it ends.
struct JobResult {
  std::shared_ptr<Setup> setup;  // the `Setup` the window should keep, or empty
  std::string message;           // for the status line; the error text when the job failed
  std::string name;              // "check", "apply", ... or "confirm_upgrade"
  AccountSummary account;        // after the job; default when the job did not ask
  Row runtime_row;               // default when not produced
  Row updater_row;               // default when not produced
  nlohmann::json report;         // the diagnostics report (diagnose only); null otherwise
  bool failed = false;           // the job ended with an exception
};

// One progress report of a running job: a new status line (UTF-8), which also ends the bytes
// of the step before it, or bytes of the current step.
struct JobProgress {
  std::optional<std::string> line;
  std::optional<ByteProgress> bytes;
};

// What a job takes along when it starts: copies only, so the window may change meanwhile.
struct JobTicket {
  JobKind kind = JobKind::check;
  Config config;                 // the window's, with the channel of the start
  std::string trust_key;         // the release trust key text
  std::shared_ptr<Setup> setup;  // the window's `Setup` (the apply job continues on it)
  bool confirmed = false;        // repair only: the user allowed an upgrade
  std::filesystem::path path;    // backup only: the archive file
  std::string text;              // install_missing only: the component id
};

// Hands a job's reports to the window thread. Called on the worker thread (and, for a job
// whose thread cannot start, on the window thread). On success the receiver owns the payload
// and the pointer is empty afterwards; on failure (the window is gone) the pointer still
// holds it and the caller frees it. The receiver hands each payload to `Window::job_done` or
// `Window::job_progress` on the window thread, in the order posted.
class JobPoster {
 public:
  virtual ~JobPoster() = default;
  virtual bool post_done(std::unique_ptr<JobResult>& result) = 0;
  virtual bool post_progress(std::unique_ptr<JobProgress>& progress) = 0;
};

// The steps of one job on the calling thread: builds its `Setup`s from the ticket's config
// and calls the operations of the job's kind, sending progress through `progress` (may be
// empty). Never throws: an exception of the steps becomes `failed` with its text, and what
// was filled before stays filled.
std::unique_ptr<JobResult> run_job(JobTicket ticket,
                                   const std::function<void(JobProgress)>& progress);

// One worker thread for at most one job at a time. Window thread only.
class JobRunner {
 public:
  explicit JobRunner(JobPoster& poster);
  // Waits for a running job (its result is then left to the poster).
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Runs the ticket's job on a new worker thread after joining the previous one (which has
  // posted its result): progress and the result go through the poster, and a result that
  // cannot be posted is freed. When no thread can be started, the job ends at once as a
  // failed one with the system's message, posted the same way. The caller starts no second
  // job before the first one's result arrived.
  void start(JobTicket ticket);
  // Waits for the worker thread, if any.
  void join();

 private:
  JobPoster& poster_;
  std::thread worker_;
};

}  // namespace lumaret
