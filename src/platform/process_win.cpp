#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/win_util.h"

// Windows starts the child with CreateProcessW inside a job object of its own that kills every
// process in it when its last handle closes: whatever the child starts joins the job, so
// `kill` (TerminateJobObject) and the owner's end reach the whole tree, as the process group
// does on POSIX. The child is created suspended and runs only once it is in the job, so it
// cannot start anything outside. It inherits no handle and starts without a console, so it has
// no standard handles at all rather than the null device. Its program is run as the system
// runs programs: `run_scripts_through_shell` has no meaning here. A killed child's exit code
// is 1, the code the termination sets; there are no signals.

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

constexpr UINT kKilledExitCode = 1;

// One argument as the C runtime's parser reads it back: in double quotes, with backslashes
// doubled where they precede a quote (or the closing quote) and every quote escaped.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    const std::size_t repeat = c == L'"' ? 2 * backslashes + 1 : backslashes;
    line.append(repeat, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

// The program name is read by different rules (up to the next quote, no escapes): a name with
// a quote in it cannot be given at all.
std::optional<std::wstring> command_line_of(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::optional<std::wstring> argument = win::wide(arguments[i]);
    if (!argument) return std::nullopt;
    if (i == 0) {
      if (argument->find(L'"') != std::wstring::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
      }
      line += L'"' + *argument + L'"';
    } else {
      line.push_back(L' ');
      append_quoted(line, *argument);
    }
  }
  return line;
}

// "NAME=value" entries in the order the system requires (`sorted_environment`), each ended by
// a NUL, the block by one more; an empty environment is two NULs.
std::optional<std::wstring> environment_block(const std::vector<std::string>& environment) {
  std::wstring block;
  for (const std::string& entry : sorted_environment(environment)) {
    const std::optional<std::wstring> text = win::wide(entry);
    if (!text) return std::nullopt;
    block += *text;
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// A job whose processes all end when its last handle is closed.
win::Handle killing_job() {
  win::Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return win::Handle();
  }
  return job;
}

}  // namespace

struct ChildProcess::Native {
  win::Handle job;
  win::Handle process;
  DWORD id = 0;
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

std::optional<ChildProcess> ChildProcess::start(const ProcessStart& what) {
  if (what.arguments.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  std::error_code error;
  const fs::path program = fs::absolute(what.program, error);
  if (error) {
    SetLastError(static_cast<DWORD>(error.value()));
    return std::nullopt;
  }
  std::optional<std::wstring> line = command_line_of(what.arguments);
  if (!line) return std::nullopt;
  std::optional<std::wstring> environment = environment_block(what.environment);
  if (!environment) return std::nullopt;
  win::Handle job = killing_job();
  if (!job) return std::nullopt;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // A program path from MAX_PATH on in its extended form, a shorter one as it is. CreateProcessW
  // still starts no program from such a path (platform/start_limit.h): callers refuse it first,
  // and a start that gets here fails with the system's error.
  const std::wstring application =
      program.native().size() < MAX_PATH ? program.native() : win::native_path(program);
  if (!CreateProcessW(application.c_str(), line->data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                      environment->data(), what.working_directory.c_str(), &startup, &started)) {
    return std::nullopt;
  }
  win::Handle process(started.hProcess);
  const win::Handle thread(started.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD assign_error = GetLastError();
    TerminateProcess(process.get(), kKilledExitCode);
    WaitForSingleObject(process.get(), INFINITE);
    SetLastError(assign_error);
    return std::nullopt;
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD resume_error = GetLastError();
    TerminateJobObject(job.get(), kKilledExitCode);
    WaitForSingleObject(process.get(), INFINITE);
    SetLastError(resume_error);
    return std::nullopt;
  }
  return ChildProcess(
      std::make_unique<Native>(Native{std::move(job), std::move(process), started.dwProcessId}));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : native_(std::move(other.native_)), exit_code_(std::exchange(other.exit_code_, {})) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    native_ = std::move(other.native_);
    exit_code_ = std::exchange(other.exit_code_, {});
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

int ChildProcess::id() const { return native_ ? static_cast<int>(native_->id) : -1; }

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (!native_ || ended()) return ended();
  const auto milliseconds =
      std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
  const DWORD waited =
      WaitForSingleObject(native_->process.get(), static_cast<DWORD>(milliseconds));
  if (waited != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  exit_code_ = GetExitCodeProcess(native_->process.get(), &code) ? static_cast<int>(code) : -1;
  return true;
}

void ChildProcess::kill() {
  if (!native_ || ended()) return;
  TerminateJobObject(native_->job.get(), kKilledExitCode);
}

// Termination is certain once TerminateJobObject returns, so the wait for it ends.
void ChildProcess::kill_and_reap() noexcept {
  if (!native_ || ended()) return;
  kill();
  wait_for(std::chrono::milliseconds(INFINITE - 1));
}

}  // namespace lumaret::platform
