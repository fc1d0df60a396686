#pragma once

// Helpers shared by the Windows implementations of the platform layer only.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/long_path.h"

namespace lumaret::platform::win {

// Recorded when a text cannot be converted exactly between UTF-8 and UTF-16.
inline constexpr DWORD kNoUnicodeTranslation = ERROR_NO_UNICODE_TRANSLATION;

// UTF-8 -> UTF-16, strict (MB_ERR_INVALID_CHARS): an invalid sequence gives nothing and
// records error 1113; nothing is ever replaced.
inline std::optional<std::wstring> wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  const int length = static_cast<int>(text.size());
  const int needed =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), needed) !=
      needed) {
    return std::nullopt;
  }
  return out;
}

// UTF-16 -> UTF-8, strict (WC_ERR_INVALID_CHARS): an unpaired surrogate gives nothing and
// records error 1113.
inline std::optional<std::string> utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  const int length = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), needed,
                          nullptr, nullptr) != needed) {
    return std::nullopt;
  }
  return out;
}

// What an open file is: its attributes and whether it is a link (a reparse point whose tag is
// a name surrogate, `reparse_tag_is_link`). Empty, with the error recorded, when the system
// cannot tell. The handle needs FILE_READ_ATTRIBUTES.
struct Kind {
  DWORD attributes = 0;
  bool link = false;
};

inline std::optional<Kind> kind_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return std::nullopt;
  }
  const bool reparse = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return Kind{info.FileAttributes, reparse && reparse_tag_is_link(info.ReparseTag)};
}

// Which file an open handle names on its volume: the volume's serial number and the file's
// number there. The number is FILE_ID_INFO's 128 bits where the file system gives them (ReFS
// and Dev Drives, whose 64-bit index is not unique), else BY_HANDLE_FILE_INFORMATION's 64-bit
// index. One volume always answers the same way, so two numbers of one volume compare alike.
// Empty, with the error recorded, when neither can be read.
struct FileNumber {
  std::uint64_t volume = 0;
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  bool operator==(const FileNumber&) const = default;
};

inline std::optional<FileNumber> file_number(HANDLE handle) {
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    FileNumber number{id.VolumeSerialNumber};
    for (int i = 7; i >= 0; --i) {
      number.high = number.high << 8 | id.FileId.Identifier[8 + i];
      number.low = number.low << 8 | id.FileId.Identifier[i];
    }
    return number;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileNumber{info.dwVolumeSerialNumber, 0,
                    std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

inline HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

inline File file_of(HANDLE handle) { return File(reinterpret_cast<NativeHandle>(handle)); }

// Owns one kernel handle that is not a file (process, thread, job, snapshot) and closes it
// when destroyed. Both null and INVALID_HANDLE_VALUE count as "nothing held", since the
// system's calls report failure with one or the other. Move-only.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // Closes the handle now, keeping the thread's last error as it was.
  void reset() {
    if (*this) {
      const DWORD error = GetLastError();
      CloseHandle(handle_);
      SetLastError(error);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Owns memory that a system call allocated for the caller (FormatMessageW, CommandLineToArgvW)
// and frees it with LocalFree.
template <typename T>
class LocalMemory {
 public:
  LocalMemory() = default;
  ~LocalMemory() { LocalFree(pointer); }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;

  T* pointer = nullptr;
};

// Calls `fill(buffer, capacity)` with a buffer of 32768 wide characters, the longest text the
// system's path and environment calls give, and returns what it wrote. `fill` returns the
// length written, 0 on failure (the error then recorded) or a value of at least the capacity
// when the text did not fit, which is a failure too (error 122).
template <typename Fill>
std::optional<std::wstring> long_text(Fill fill) {
  constexpr DWORD kCapacity = 32768;
  std::wstring buffer(kCapacity, L'\0');
  const DWORD length = fill(buffer.data(), kCapacity);
  if (length == 0) return std::nullopt;
  if (length >= kCapacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return std::nullopt;
  }
  buffer.resize(length);
  return buffer;
}

// The spelling of `path` to hand to a Win32 call: the path as it is while it is short, its
// normalised extended form (`\\?\...`) once it is long (platform/long_path.h), so no call of the
// layer depends on the system's MAX_PATH setting. A relative path is taken relative to the
// process's current directory.
inline std::wstring native_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (path.is_absolute() && text.size() < kLongPathFrom) return text;
  std::wstring current;
  if (!path.is_absolute()) {
    current = long_text([](wchar_t* buffer, DWORD capacity) {
                return GetCurrentDirectoryW(capacity, buffer);
              }).value_or(std::wstring());
  }
  return extended_path(text, current);
}

// Runs `act`, one call that writes, replaces or removes the entry `name` (a `native_path`),
// with the entry's read-only attribute cleared for it: Windows refuses to open a read-only file
// for writing, to move another file over it and to delete it. The attribute is put back when
// `act` fails, and after success too when `keep_attribute` (the entry is then still the same
// file); the error of `act` stays the last error either way.
template <typename Act>
bool with_read_only_cleared(const std::wstring& name, bool keep_attribute, Act act) {
  constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_TEMPORARY;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  const bool read_only =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) {
    const DWORD writable = attributes & kSettable & ~DWORD{FILE_ATTRIBUTE_READONLY};
    SetFileAttributesW(name.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable);
  }
  const bool done = act();
  if (read_only && (!done || keep_attribute)) {
    const DWORD error = GetLastError();
    SetFileAttributesW(name.c_str(), attributes & kSettable);
    SetLastError(error);
  }
  return done;
}

}  // namespace lumaret::platform::win
