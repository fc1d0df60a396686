// lumaret-make-demo: makes the demo world (see demo_world.h) in a folder of its own and prints
// where its parts are. See README.md beside this file.

#include <clocale>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "demo/demo_world.h"
#include "publish/store.h"
#include "support/makers/pe_maker.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: lumaret-make-demo --dir DIR --origin https://HOST:PORT "
    "[--application FILE | --application-script FILE] [--keep]\n";
constexpr char kCurrent[] = "current";     // names the complete world in DIR
constexpr char kWorldPrefix[] = "world-";  // each world is DIR/world-<hex>
constexpr std::size_t kLargestApplication = 64 << 20;

struct Paths {
  fs::path install_dir, data_dir, store_dir;
};

Paths paths_of(const fs::path& world) {
  return {world / "program", world / "data", world / "portal-store"};
}

// The world that "current" names, when it is there.
std::optional<fs::path> current_world(const fs::path& dir) {
  const fs::path current = dir / kCurrent;
  if (!fs::is_regular_file(current)) return std::nullopt;
  const std::vector<unsigned char> bytes = lumaret::read_file(current, 256);
  const std::string name(bytes.begin(), bytes.end());
  if (!name.starts_with(kWorldPrefix) || name.find('/') != std::string::npos) return std::nullopt;
  if (!fs::is_directory(dir / name)) return std::nullopt;
  return dir / name;
}

// A new world in a folder of its own, named by "current" only once it is complete; worlds
// made before it are removed afterwards. A failure removes the unfinished world, and
// "current" goes on naming the last complete one.
fs::path make_fresh(const fs::path& dir, const std::string& origin,
                    const std::string& application) {
  fs::create_directories(dir);
  const std::string name = kWorldPrefix + lumaret::random_hex(8);
  const fs::path world = dir / name;
  try {
    fs::create_directory(world);
    const Paths paths = paths_of(world);
    lumaret::publish::Store store(paths.store_dir);
    lumaret::demo::make_world(world, store, origin, application);
    lumaret::write_atomic(dir / kCurrent, name);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(world, ignored);
    throw;
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string other = entry.path().filename().string();
    if (other != name && other.starts_with(kWorldPrefix)) fs::remove_all(entry.path());
  }
  return world;
}

// The content of the file that is to be the application, or empty for none; a shell script
// goes behind a PE header, so that a POSIX test build starts it.
std::string application_bytes(const fs::path& file, bool script) {
  if (file.empty()) return {};
  const std::vector<unsigned char> bytes = lumaret::read_file(file, kLargestApplication);
  const std::string content(bytes.begin(), bytes.end());
  return script ? lumaret::test::pe_script("amd64", content) : content;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  try {
    fs::path dir;
    std::string origin;
    fs::path application;  // the runtime's "Lumaret.exe", when it is to be a real program
    bool script = false;   // `application` is a shell script
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--keep") {
        keep = true;
      } else if ((option == "--dir" || option == "--origin" || option == "--application" ||
                  option == "--application-script") &&
                 i + 1 < argc) {
        const std::string value = argv[++i];
        if (option == "--dir") dir = fs::absolute(value).lexically_normal();
        if (option == "--origin") origin = value;
        if (option.starts_with("--application")) {
          application = value;
          script = option == "--application-script";
        }
      } else {
        throw std::invalid_argument("unknown option or missing value: " + option);
      }
    }
    if (dir.empty() || !origin.starts_with("https://")) {
      throw std::invalid_argument("--dir and an https --origin are required");
    }
    std::optional<fs::path> world = keep ? current_world(dir) : std::nullopt;
    const bool kept = world.has_value();
    if (!kept) world = make_fresh(dir, origin, application_bytes(application, script));
    const Paths paths = paths_of(*world);
    std::cout << "world=" << (kept ? "kept" : "new") << "\n"
              << "install_dir=" << paths.install_dir.string() << "\n"
              << "data_dir=" << paths.data_dir.string() << "\n"
              << "store_dir=" << paths.store_dir.string() << "\n";
    return 0;
  } catch (const std::invalid_argument& error) {
    std::cerr << error.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "lumaret-make-demo: " << error.what() << "\n";
    return 1;
  }
}
