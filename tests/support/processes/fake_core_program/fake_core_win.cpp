// The Windows test core: a real PE program that answers the core self-test as a core does.
// What it reports and which fault it shows come from the lines after the last "#lumaret-fake-
// core" marker appended to its own file, "key=value" each, values in hexadecimal UTF-8:
//   report        the report text to write to the last "--self-test-output" file
//   exit          the exit code (decimal)
//   trace         a file that receives "pid=N", "cwd=DIR", one "arg=A" per argument, the
//                 environment, then "child=N" and "change=..." lines as they happen
//   change_self   "append": append a byte to its own file; "replace": replace its own file by
//                 a copy; the outcome goes to the trace ("change=ok" or "change=error N")
//   profile_file  a name written (with the text "written by the core") in its APPDATA
//   crash         "1": an access violation after the report
//   hang          "1": start a copy of itself that idles, then wait for it forever
// Started with "--idle" as its first argument it only sleeps for ten minutes.

#include <windows.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const char kMarker[] = "#lumaret-fake-core\n";

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      result.data(), n);
  return result;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n,
                      nullptr, nullptr);
  return result;
}

std::wstring own_path() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return buffer;
}

std::string read_all(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string content;
  char block[65536];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) content.append(block, got);
  CloseHandle(file);
  return content;
}

bool write_all(const std::wstring& path, const std::string& content, DWORD disposition) {
  const HANDLE file =
      CreateFileW(path.c_str(), disposition == OPEN_ALWAYS ? FILE_APPEND_DATA : GENERIC_WRITE,
                  FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size();
  CloseHandle(file);
  return ok;
}

std::string unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return bytes;
}

// The settings after the last marker of the core's own file.
std::map<std::string, std::string> settings_of(const std::string& file) {
  std::map<std::string, std::string> settings;
  const std::size_t marker = file.rfind(kMarker);
  if (marker == std::string::npos) return settings;
  std::size_t at = marker + sizeof kMarker - 1;
  while (at < file.size()) {
    std::size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    const std::string line = file.substr(at, end - at);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    at = end + 1;
  }
  return settings;
}

std::vector<std::wstring> arguments() {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> result(list, list + count);
  LocalFree(list);
  return result;
}

std::string environment_lines() {
  std::string lines;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    lines += utf8(entry) + "\n";
  }
  FreeEnvironmentStringsW(block);
  return lines;
}

std::string current_directory() {
  std::wstring buffer(32768, L'\0');
  buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
  return utf8(buffer);
}

class Trace {
 public:
  explicit Trace(std::wstring path) : path_(std::move(path)) {}
  void add(const std::string& lines) const {
    if (!path_.empty()) write_all(path_, lines, OPEN_ALWAYS);
  }

 private:
  std::wstring path_;
};

std::string outcome(bool ok) { return ok ? "ok" : "error " + std::to_string(GetLastError()); }

// Changes the core's own file while its self-test runs; true when the system allowed it.
bool change_self(const std::wstring& self, const std::string& how) {
  if (how == "append") return write_all(self, "#", OPEN_ALWAYS);
  const std::wstring copy = self + L".new";
  return CopyFileW(self.c_str(), copy.c_str(), FALSE) &&
         MoveFileExW(copy.c_str(), self.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Starts a copy of itself that idles; its process id, or 0.
DWORD start_idle_child(const std::wstring& self) {
  std::wstring command = L"\"" + self + L"\" --idle";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &process)) {
    return 0;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return process.dwProcessId;
}

std::wstring variable(const wchar_t* name) {
  std::wstring buffer(32768, L'\0');
  buffer.resize(GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size())));
  return buffer;
}

// Ends the process with the exception's code, as a crash without a debugger does.
LONG WINAPI end_with_exception(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

}  // namespace

int wmain() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(end_with_exception);
  const std::vector<std::wstring> args = arguments();
  if (args.size() > 1 && args[1] == L"--idle") {
    Sleep(600000);
    return 0;
  }
  const std::wstring self = own_path();
  std::map<std::string, std::string> settings = settings_of(read_all(self));
  const Trace trace(wide(unhex(settings["trace"])));
  std::string opening =
      "pid=" + std::to_string(GetCurrentProcessId()) + "\n" + "cwd=" + current_directory() + "\n";
  for (const std::wstring& arg : args) opening += "arg=" + utf8(arg) + "\n";
  trace.add(opening + environment_lines());

  std::wstring output;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == L"--self-test-output") output = args[i + 1];
  }
  if (settings.count("report") && !output.empty()) {
    write_all(output, unhex(settings["report"]), CREATE_ALWAYS);
  }
  if (settings.count("change_self")) {
    trace.add("change=" + outcome(change_self(self, settings["change_self"])) + "\n");
  }
  if (settings.count("profile_file")) {
    write_all(variable(L"APPDATA") + L"\\" + wide(unhex(settings["profile_file"])),
              "written by the core", CREATE_ALWAYS);
  }
  if (settings["crash"] == "1") {
    *static_cast<volatile int*>(nullptr) = 1;
  }
  if (settings["hang"] == "1") {
    trace.add("child=" + std::to_string(start_idle_child(self)) + "\n");
    Sleep(INFINITE);
  }
  return std::atoi(settings["exit"].c_str());
}
