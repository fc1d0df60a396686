#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumaret::test {

// Sets (or, with no value, removes) an environment variable of this process for one scope and
// restores its previous state on every exit. The system's own environment is changed, so child
// processes and the platform layer see the value. Not copyable; one thread.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::optional<std::string>& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Makes `directory` the system's temporary directory for one scope: TMPDIR on POSIX, TMP and
// TEMP on Windows.
class ScopedTempDirectory {
 public:
  explicit ScopedTempDirectory(const std::filesystem::path& directory);

 private:
  std::vector<std::unique_ptr<ScopedVariable>> variables_;
};

// The names of the variables that choose the temporary directory, in the order the system reads
// them.
std::vector<std::string> temp_variables();

// The name of the user this process runs as, and of the machine; empty when unknown.
std::string user_name();
std::string host_name();

// Why this system cannot show a TLS peer refused by the system's own trust store; empty where
// it can. Wine 8's Schannel, left to validate a server certificate itself, accepts one whose CA
// is in none of the system's stores. (With a CA bundle configured, curl checks the chain
// against the bundle alone, and that check holds under Wine too.)
std::optional<std::string> system_trust_unavailable();

// Sets the variable, or removes it when `value` is empty; throws std::runtime_error on failure.
void set_variable(const std::string& name, const std::optional<std::string>& value);

}  // namespace lumaret::test
