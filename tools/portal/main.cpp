// lumaret-portal: the development portal on 127.0.0.1, until its lifetime ends or it is told to
// stop (SIGINT, SIGTERM). See README.md. Exit codes: 0 stopped, 1 did not start (the reason on
// standard error), 2 bad command line, 3 the port is taken by another program.
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/errors.h"
#include "core/files.h"
#include "portal/dev_portal.h"
#include "publish/options.h"
#include "publish/package.h"
#include "publish/store.h"

namespace {
namespace fs = std::filesystem;
using lumaret::publish::CommandOptions;

constexpr const char* kUsage =
    "usage: lumaret-portal --store DIR [--port 47443 (0: any free port)] [--lifetime SECONDS]\n"
    "                      [--max-requests N] [--certificate FILE --key FILE]\n"
    "                      [--release-key FILE] [--demo]\n";

// The exit code when another program listens on the port.
constexpr int kPortTaken = 3;

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

// Gives an empty store one package and one account, so a catalog request has an answer.
void seed_demo(lumaret::publish::Store& store, const std::string& origin) {
  if (store.manifests().empty()) {
    lumaret::publish::PackageSpec spec;
    spec.component = "schedule";
    spec.kind = "core";
    spec.version = "1.0.0";
    spec.files = {{"halvarde-core.exe", "MZ demo core\n"}};
    store.add_package(lumaret::publish::make_package(spec));
  }
  if (store.accounts().empty()) {
    const lumaret::publish::Login login =
        lumaret::publish::new_login("demo@example.test", {"stable", "testing"});
    store.put_account(lumaret::publish::account_of(login));
    const fs::path session = store.root() / "demo-session" / "portal-state.json";
    lumaret::ensure_dir(session.parent_path());
    lumaret::write_atomic(session, lumaret::publish::session_document(login, origin).dump());
    fs::permissions(session, fs::perms::owner_read | fs::perms::owner_write);
    std::cout << "demo account demo@example.test; its session is in " << session.string() << "\n";
  }
}

lumaret::devportal::Options read_options(const CommandOptions& args) {
  const fs::path ca_dir = LUMARET_PORTAL_DEFAULT_CA_DIR;
  lumaret::devportal::Options options;
  options.store = args.required("store");
  options.port = std::stoi(args.get("port", "47443"));
  options.lifetime = std::chrono::seconds(std::stoll(args.get("lifetime", "3600")));
  options.max_requests = std::stoull(args.get("max-requests", "100000"));
  options.certificate = args.get("certificate", (ca_dir / "portal.pem").string());
  options.private_key = args.get("key", (ca_dir / "portal.key").string());
  options.release_key = args.get("release-key", LUMARET_PORTAL_DEFAULT_RELEASE_KEY);
  if (options.port < 0 || options.port > 65535) throw std::invalid_argument("bad --port");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  try {
    const CommandOptions args(argc, argv, 1, {"demo"});
    lumaret::devportal::Portal portal(read_options(args));
    if (args.has("demo")) seed_demo(portal.store(), portal.origin());
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "listening on " << portal.origin() << std::endl;
    while (!portal.stopped()) {
      if (stop_requested) portal.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::cout << "stopped" << std::endl;
    return 0;
  } catch (const lumaret::devportal::StartError& e) {
    std::cerr << "lumaret-portal: " << e.what() << "\n";
    return e.cause() == lumaret::devportal::StartError::Cause::port_taken ? kPortTaken : 1;
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "lumaret-portal: " << e.what() << "\n";
    return 1;
  }
}
