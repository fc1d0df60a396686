// A small Windows program that the platform tests start as a second process: it holds a
// file open with a chosen share mode, holds a byte lock, idles, starts a child of its own, or
// reports how it was started. Every holding mode writes its marker file (under a temporary
// name, then moved) once it holds what it was asked to, and ends by itself after a minute at
// most, so a test that fails never leaves it behind for long.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD kLongestIdle = 60000;  // milliseconds

std::string utf8_text(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

// Writes `content` to `path` under a temporary name and moves it there, so a reader never sees
// it half-written.
bool publish(const std::wstring& path, const std::string& content) {
  const std::wstring temporary = path + L".tmp";
  const HANDLE file =
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size();
  CloseHandle(file);
  return ok && MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

DWORD share_mode(const std::wstring& name) {
  if (name == L"none") return 0;
  if (name == L"read") return FILE_SHARE_READ;
  if (name == L"read-write") return FILE_SHARE_READ | FILE_SHARE_WRITE;
  return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

// hold FILE SHARE MARKER: opens FILE for reading and writing with the share mode SHARE.
int hold(const std::vector<std::wstring>& args) {
  const HANDLE file = CreateFileW(args[2].c_str(), GENERIC_READ | GENERIC_WRITE,
                                  share_mode(args[3]), nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  if (!publish(args[4], "held")) return 4;
  Sleep(kLongestIdle);
  CloseHandle(file);
  return 0;
}

// lock FILE MARKER: opens FILE with full sharing and locks its first byte.
int lock(const std::vector<std::wstring>& args) {
  const HANDLE file = CreateFileW(args[2].c_str(), GENERIC_READ | GENERIC_WRITE, share_mode(L"all"),
                                  nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  OVERLAPPED at_zero{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at_zero)) {
    return 5;
  }
  if (!publish(args[3], "locked")) return 4;
  Sleep(kLongestIdle);
  CloseHandle(file);
  return 0;
}

// spawn MARKER: starts "idle" as a child of its own, publishes the child's id, then idles.
int spawn(const std::vector<std::wstring>& args) {
  std::wstring line = L"\"" + args[0] + L"\" idle";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(args[0].c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &child)) {
    return 6;
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  if (!publish(args[2], std::to_string(child.dwProcessId))) return 4;
  Sleep(kLongestIdle);
  return 0;
}

// report FILE [EXIT]: writes one line per argument ("arg=..."), one per environment entry
// ("env=...") and the working directory ("cwd=..."), then exits with EXIT (default 0).
int report(const std::vector<std::wstring>& args) {
  std::string text;
  for (const std::wstring& arg : args) text += "arg=" + utf8_text(arg) + "\n";
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    text += "env=" + utf8_text(entry) + "\n";
  }
  FreeEnvironmentStringsW(block);
  std::wstring directory(32768, L'\0');
  directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
  text += "cwd=" + utf8_text(directory) + "\n";
  if (!publish(args[2], text)) return 4;
  return args.size() > 3 ? _wtoi(args[3].c_str()) : 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return 2;
  std::vector<std::wstring> args(argv, argv + count);
  LocalFree(argv);
  // The program's own path as the system knows it, for the child it may start.
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::wstring mode = args.size() > 1 ? args[1] : L"";
  if (mode == L"hold" && args.size() == 5) return hold(args);
  if (mode == L"lock" && args.size() == 4) return lock(args);
  if (mode == L"idle") {
    Sleep(kLongestIdle);
    return 0;
  }
  if (mode == L"spawn" && args.size() == 3) {
    args[0] = self;
    return spawn(args);
  }
  if (mode == L"report" && args.size() >= 3) return report(args);
  return 2;
}
