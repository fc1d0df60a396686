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
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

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

}  // namespace lumaret::platform::win
