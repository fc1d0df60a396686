#pragma once

#include <filesystem>
#include <string>

namespace lumaret::test {

// A fresh directory of its own for one test: made under the system's temporary directory as
// "lumaret-test-" and 12 random hexadecimal digits (a name that exists is never reused), removed
// with everything in it when the object is destroyed (also when a test made parts of it read-only).
// Not copyable; one thread.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

  // Writes `content` to `relative` below the directory, creating parent directories; returns
  // the full path. Throws std::runtime_error when the file cannot be written.
  std::filesystem::path write(const std::filesystem::path& relative,
                              const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// The path's text in UTF-8 with "/" separators, on every platform.
std::string generic_utf8(const std::filesystem::path& path);

// Writes `content` to `path`, replacing it; throws std::runtime_error when it cannot be written.
void write_bytes(const std::filesystem::path& path, const std::string& content);

}  // namespace lumaret::test
