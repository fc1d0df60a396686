#include "support/processes/spawn_win.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "core/text.h"

namespace lumaret::test::win {
namespace {

namespace fs = std::filesystem;
using platform::win::Handle;

std::wstring strictly_wide(std::string_view text) {
  const std::optional<std::wstring> result = platform::win::wide(text);
  if (!result) throw std::runtime_error("not UTF-8: " + std::string(text));
  return *result;
}

// The bytes 0xED 0xA0..0xBF 0x80..0xBF: the code point of a surrogate written as UTF-8 would
// write any other, which no valid UTF-8 holds.
bool encoded_surrogate(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  return at + 2 < text.size() && byte(at) == 0xED && (byte(at + 1) & 0xE0) == 0xA0 &&
         (byte(at + 2) & 0xC0) == 0x80;
}

// UTF-8 as UTF-16, strictly, except that the bytes of a surrogate's code point give that
// surrogate alone: so a test can hand a program an argument that is not valid UTF-16, as the
// Windows platform layer hands such an argument over in these bytes.
std::wstring wide_or_throw(const std::string& text) {
  std::wstring result;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!encoded_surrogate(text, i)) continue;
    result += strictly_wide(std::string_view(text).substr(start, i - start));
    result += static_cast<wchar_t>(0xD000 | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F));
    start = i + 3;
    i += 2;
  }
  return result + strictly_wide(std::string_view(text).substr(start));
}

// One argument quoted so that CommandLineToArgvW reads it back unchanged: backslashes are
// doubled only before a double quote or the closing quote.
std::wstring quoted(const std::wstring& argument) {
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(2 * backslashes, L'\\');
  return result + L"\"";
}

// The attribute list that limits inheritance to `handles`.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      throw std::runtime_error("InitializeProcThreadAttributeList failed");
    }
    if (!handles_.empty() &&
        !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      throw std::runtime_error("UpdateProcThreadAttribute failed");
    }
  }
  ~InheritedHandles() { DeleteProcThreadAttributeList(list_); }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  bool any() const { return !handles_.empty(); }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::vector<HANDLE> distinct_handles(const StdHandles& handles) {
  std::vector<HANDLE> result;
  for (const HANDLE h : {handles.input, handles.output, handles.error}) {
    if (h != nullptr && std::find(result.begin(), result.end(), h) == result.end()) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      result.push_back(h);
    }
  }
  return result;
}

}  // namespace

std::wstring command_line(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += L' ';
    line += quoted(wide_or_throw(argument));
  }
  return line;
}

Started start(const fs::path& program, const std::vector<std::string>& arguments,
              const StdHandles& handles) {
  const fs::path absolute = fs::absolute(program);
  std::vector<std::string> all{path_utf8(absolute)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::wstring line = command_line(all);
  const InheritedHandles inherited(distinct_handles(handles));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.output;
  startup.StartupInfo.hStdError = handles.error;
  startup.lpAttributeList = inherited.get();
  PROCESS_INFORMATION info{};
  // No console at all: the child talks through the given handles only. (A console of its own,
  // as CREATE_NO_WINDOW makes, is served under Wine by a console host that now and then
  // outlives the child and keeps the test run's output pipe open.)
  if (!CreateProcessW(absolute.c_str(), line.data(), nullptr, nullptr, inherited.any(),
                      DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &info)) {
    throw std::runtime_error("cannot start " + path_utf8(absolute) + " (Win32 " +
                             std::to_string(GetLastError()) + ")");
  }
  CloseHandle(info.hThread);
  return Started{Handle(info.hProcess), info.dwProcessId};
}

Pipe pipe_for_child(ChildEnd child_end) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) throw std::runtime_error("CreatePipe failed");
  Pipe pipe{Handle(read), Handle(write)};
  const HANDLE child = child_end == ChildEnd::read ? read : write;
  SetHandleInformation(child, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return pipe;
}

Handle null_input() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr));
  if (!input) throw std::runtime_error("cannot open NUL");
  return input;
}

}  // namespace lumaret::test::win
