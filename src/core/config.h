#pragma once

#include <filesystem>
#include <string>

namespace lumaret {

// The start-up configuration. A plain value: copied into every background job and moved into
// every `Setup`.
struct Config {
  std::filesystem::path install_dir;  // program directory; empty until discovery fills it
  std::filesystem::path data_dir;     // data directory; empty until discovery fills it
  std::string mode = "update";        // "update", "install", "repair" or "diagnostics"
  std::string channel = "stable";     // "stable" or "testing"
  std::string arch;                   // "amd64", "386", "arm64", or empty: the installation's
  bool switch_stable = false;         // set only by the switch-to-stable job, never here

  bool operator==(const Config&) const = default;
};

}  // namespace lumaret
