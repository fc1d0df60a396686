// lumaret-make-installation: builds a program and a data directory as an apply transaction
// leaves them, optionally damaged, and prints where they are. See README.md beside this file.

#include <clocale>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/makers/installation_maker.h"

namespace {

namespace fs = std::filesystem;
using lumaret::test::Installation;
using lumaret::test::InstallationSpec;

const char* const kUsage =
    "usage: lumaret-make-installation --root DIR [--arch amd64|386|arm64] [--channel C]\n"
    "         [--shell VERSION|none] [--shell-kind payload|runtime] [--runtime VERSION]\n"
    "         [--schedule VERSION|none] [--calendar VERSION|none] [--calendar-previous VERSION]\n"
    "         [--no-binding] [--damage SWITCH]...\n"
    "switches: change:COMPONENT:FILE grow:COMPONENT:FILE remove:COMPONENT:FILE\n"
    "          link:COMPONENT:FILE no-pointer:COMPONENT pointer-version:COMPONENT:VERSION\n"
    "          foreign-receipt:COMPONENT:OTHER foreign-binding\n";

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

void apply_damage(const Installation& installation, const std::string& damage) {
  const std::vector<std::string> p = split(damage);
  const auto takes = [&](std::size_t count) { return p.size() == count + 1; };
  if (takes(2) && p[0] == "change") return installation.change_file(p[1], p[2]);
  if (takes(2) && p[0] == "grow") return installation.grow_file(p[1], p[2]);
  if (takes(2) && p[0] == "remove") return installation.remove_file(p[1], p[2]);
  if (takes(2) && p[0] == "link") return installation.link_file(p[1], p[2]);
  if (takes(1) && p[0] == "no-pointer") return installation.remove_pointer(p[1]);
  if (takes(2) && p[0] == "pointer-version") {
    return installation.edit_pointer(p[1],
                                     [&](nlohmann::json& pointer) { pointer["version"] = p[2]; });
  }
  if (takes(2) && p[0] == "foreign-receipt") return installation.foreign_receipt(p[1], p[2]);
  if (takes(0) && p[0] == "foreign-binding") return installation.foreign_binding();
  throw std::invalid_argument("unknown damage switch: " + damage);
}

// The component an option refines; refused after "none" for it.
template <typename Install>
Install& present(std::optional<Install>& install, const std::string& option) {
  if (!install) throw std::invalid_argument(option + " refines a component given as none");
  return *install;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  try {
    InstallationSpec spec;
    fs::path root;
    std::vector<std::string> damages;
    for (int i = 1; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--no-binding") {
        spec.binding = false;
        continue;
      }
      if (i + 1 >= argc) throw std::invalid_argument("missing value after " + option);
      const std::string value = argv[++i];
      if (option == "--root") {
        root = fs::absolute(value).lexically_normal();
      } else if (option == "--arch") {
        spec.arch = value;
      } else if (option == "--channel") {
        spec.channel = value;
      } else if (option == "--shell") {
        if (value == "none")
          spec.shell.reset();
        else
          spec.shell->version = value;
      } else if (option == "--shell-kind") {
        present(spec.shell, option).kind = "shell-" + value;
      } else if (option == "--runtime") {
        present(spec.shell, option).runtime_version = value;
      } else if (option == "--schedule") {
        if (value == "none")
          spec.schedule.reset();
        else
          spec.schedule->version = value;
      } else if (option == "--calendar") {
        if (value == "none")
          spec.calendar.reset();
        else
          spec.calendar->version = value;
      } else if (option == "--calendar-previous") {
        present(spec.calendar, option).previous_version = value;
      } else if (option == "--damage") {
        damages.push_back(value);
      } else {
        throw std::invalid_argument("unknown option " + option);
      }
    }
    if (root.empty()) throw std::invalid_argument("--root is required");
    if (fs::exists(root / "program") || fs::exists(root / "data")) {
      throw std::invalid_argument("the root already holds an installation");
    }
    const Installation installation(root, spec);
    for (const std::string& damage : damages) apply_damage(installation, damage);
    std::cout << "install_dir=" << installation.install_dir.string() << "\n"
              << "data_dir=" << installation.data_dir.string() << "\n";
    return 0;
  } catch (const std::invalid_argument& error) {
    std::cerr << error.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
