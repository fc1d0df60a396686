#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

// The options of the command line `arguments` (element 0, the program name, is never looked
// at) applied left to right to the defaults; a later option replaces an earlier one. Values are
// taken as they are, not validated. Throws `Error` "Ожидается значение после параметра" when an
// option that takes a value stands last (also when its name is unknown), "Неизвестный параметр
// запуска" for an unknown name with a value, and "Неверная строка UTF-16" for a value that is
// not valid UTF-16. Pure; any thread.
Config parse_options(const std::vector<std::u16string>& arguments);

}  // namespace lumaret
