// lumaret-publish: packages, accounts and release keys for the development portal.
#include <clocale>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "core/errors.h"
#include "core/files.h"
#include "publish/options.h"
#include "publish/package.h"
#include "publish/release_key.h"
#include "publish/store.h"

namespace {
namespace fs = std::filesystem;
using lumaret::publish::CommandOptions;

constexpr const char* kUsage =
    "usage:\n"
    "  lumaret-publish package --store DIR --folder DIR --component C --kind K --version V\n"
    "                          [--channel stable|testing] [--arch amd64|386|arm64]\n"
    "  lumaret-publish account --store DIR --email E --portal-url URL --session-out FILE\n"
    "                          [--channels stable,testing]\n"
    "  lumaret-publish keygen --out FILE\n";

// Writes a file that holds a secret, readable by its owner only.
void write_secret(const fs::path& path, const std::string& text) {
  lumaret::write_atomic(path, text);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Empty items are dropped: "stable,,testing," gives "stable" and "testing", and an empty list
// gives no items at all.
std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

int package(const CommandOptions& options) {
  lumaret::publish::PackageSpec spec;
  spec.component = options.required("component");
  spec.kind = options.required("kind");
  spec.version = options.required("version");
  spec.channel = options.get("channel", "stable");
  spec.arch = options.get("arch", "amd64");
  // The folder is read and the ZIP built before the store is opened, so a refused file or a failed
  // build leaves the store as it was.
  spec.files = lumaret::publish::read_folder(options.required("folder"));
  const lumaret::publish::Package built = lumaret::publish::make_package(spec);
  lumaret::publish::Store(options.required("store")).add_package(built);
  std::cout << built.manifest.dump(2) << "\n";
  return 0;
}

int account(const CommandOptions& options) {
  // The login with its raw tokens and device seed lives in memory here. `account_of` turns it into
  // the digests and public key that the store keeps, while `session_document` writes the raw
  // values for the client. Repeating the command for the same email replaces the account, so the
  // tokens of the earlier session no longer match.
  const lumaret::publish::Login login = lumaret::publish::new_login(
      options.required("email"), split(options.get("channels", "stable")));
  lumaret::publish::Store(options.required("store"))
      .put_account(lumaret::publish::account_of(login));
  const fs::path session = options.required("session-out");
  write_secret(session,
               lumaret::publish::session_document(login, options.required("portal-url")).dump());
  std::cout << "account " << login.email << " added; its session is in " << session.string()
            << "\n";
  return 0;
}

int keygen(const CommandOptions& options) {
  const lumaret::publish::KeyPair pair = lumaret::publish::generate_release_key();
  // The private half goes to the file and the public half alone is printed, so the output can be
  // captured as the trust key of a build.
  write_secret(options.required("out"), pair.private_pem);
  std::cout << pair.public_key << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = argv[1];
  try {
    // Reading starts at index 2, past the program name and the command. The flag set is empty, so
    // each option here needs a value. Options are parsed before the command is compared, so a
    // malformed option is reported ahead of an unknown command.
    const CommandOptions options(argc, argv, 2, {});
    if (command == "package") return package(options);
    if (command == "account") return account(options);
    if (command == "keygen") return keygen(options);
    std::cerr << kUsage;
    return 2;
  } catch (const std::invalid_argument& e) {
    // Exit code 2 means the command line was wrong and comes with the usage text; 1 means the work
    // itself failed.
    std::cerr << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "lumaret-publish: " << e.what() << "\n";
    return 1;
  }
}
