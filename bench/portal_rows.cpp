// Download and peak memory against the development portal. Download: Http::download of a
// large runtime package against curl fetching the same URL. Memory: the peak resident memory
// of a clean installation (the runtime package and the schedule core) of a small and of the
// large package, each applied in a child process of its own so that nothing else this
// process holds counts; the peak must not grow with the package.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "core/build_settings.h"
#include "host.h"
#include "measure.h"
#include "portal/http.h"
#include "publish/options.h"
#include "rows.h"
#include "setup/setup.h"
#include "shapes.h"
#include "support/makers/release_maker.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/portal_fixture.h"
#include "support/processes/child_process.h"
#include "support/test_settings.h"

namespace lumaret::bench {

namespace fs = std::filesystem;

namespace {

// A package the portal offers: where, its ZIP's size and the size of its files.
struct Published {
  std::string url;
  std::uint64_t zip_size = 0;
  std::uint64_t content_size = 0;
};

// A runtime package of the shell whose ZIP has about `zip_size` bytes.
Published publish_runtime(test::PortalFixture& portal, const std::string& version,
                          std::uint64_t zip_size, std::uint32_t seed) {
  publish::PackageSpec spec =
      test::release_spec({.component = "shell", .kind = "shell-runtime", .version = version});
  spec.files = runtime_package(version, content_for_zip(zip_size), seed);
  const publish::Package package = portal.publish(spec);
  return {portal.url(package.manifest.at("url").get<std::string>()), package.zip.size(),
          total_size(spec.files)};
}

std::uint64_t peak_of_apply(const Context& context, const test::PortalFixture& portal,
                            const std::string& name) {
  const fs::path root = context.fresh(name);
  fs::create_directories(root / "program");
  fs::create_directories(root / "data");
  test::ChildRun run;
  run.program = context.self;
  run.arguments = {"--apply-child",
                   "--origin",
                   portal.origin(),
                   "--install",
                   (root / "program").string(),
                   "--data",
                   (root / "data").string()};
  run.stdout_file = root / "child-output.txt";
  run.stderr_file = root / "child-errors.txt";
  const int code = test::run_child(run, std::chrono::minutes(10));
  if (code != 0) {
    throw std::runtime_error("the apply child failed with " + std::to_string(code) + ": " +
                             test::read_text(run.stderr_file));
  }
  const std::string output = test::read_text(run.stdout_file);
  const std::size_t at = output.find("peak_kib ");
  if (at == std::string::npos) throw std::runtime_error("the apply child reported no peak");
  const std::uint64_t kib = std::stoull(output.substr(at + 9));
  fs::remove_all(root);
  return kib;
}

std::string mib_of_kib(std::uint64_t kib) { return fixed(static_cast<double>(kib) / 1024, 1); }

}  // namespace

std::vector<Result> portal_rows(const Context& context, bool download, bool memory) {
  test::PortalFixture portal;
  std::vector<Result> results;
  std::uint64_t small_peak = 0;
  Published small;
  if (memory) {
    portal.publish(test::release_spec({.component = "schedule", .version = "1.3.0"}));
    small = publish_runtime(portal, "2.1.0", context.sizes.small_apply, 5);
    small_peak = peak_of_apply(context, portal, "apply-small");
  }
  const Published large = publish_runtime(portal, "2.2.0", context.sizes.package, 6);

  if (download) {
    const fs::path root = context.fresh("download");
    const fs::path ours = root / "ours.zip";
    const fs::path theirs = root / "theirs.zip";
    const Http http(portal.origin());
    const std::string curl = "curl -sS --fail --cacert " + shell_word(build_settings().ca_bundle) +
                             " -o " + shell_word(theirs) + " " + shell_word(large.url);
    // Ours flushes the file to disk before it moves it into place; `sync FILE` does the same
    // for curl's, so the second reference shows what the flush costs.
    const std::vector<double> t = shortest_times(
        context.sizes.rounds, {{[&] { http.download(large.url, ours, large.zip_size, {}, 1800); },
                                [&] { fs::remove(ours); }},
                               {[&] { run_script(curl); }, [&] { fs::remove(theirs); }},
                               {[&] { run_script(curl + "\nsync " + shell_word(theirs)); },
                                [&] { fs::remove(theirs); }}});
    fs::remove_all(root);
    const double ratio = t[1] / t[0];
    Result result;
    result.row = "download";
    result.subject = "`Http::download` of a package of " + size_text(large.zip_size) +
                     " from the development portal over loopback TLS";
    result.ours = seconds_text(t[0]) + " (" + rate_text(large.zip_size, t[0]) + ")";
    result.reference = "`curl` " + seconds_text(t[1]) + " (" + rate_text(large.zip_size, t[1]) +
                       "); `curl` + `sync` of the file " + seconds_text(t[2]);
    result.ratio =
        "speed " + fixed(ratio, 2) + " of curl, " + fixed(t[2] / t[0], 2) + " of curl + sync";
    result.target = "≥ 0.8 of curl";
    result.met = ratio >= 0.8;
    result.seconds = t[0];
    results.push_back(result);
  }

  if (memory) {
    const std::uint64_t large_peak = peak_of_apply(context, portal, "apply-large");
    const double growth =
        (static_cast<double>(large_peak) - static_cast<double>(small_peak)) / 1024;
    Result result;
    result.row = "memory";
    result.subject =
        "peak resident memory of `Setup::apply`: clean installation of the "
        "schedule core and a runtime package of " +
        size_text(small.zip_size) + " (" + size_text(small.content_size) + " of files), then of " +
        size_text(large.zip_size) + " (" + size_text(large.content_size) + ")";
    result.ours = mib_of_kib(small_peak) + " MiB, then " + mib_of_kib(large_peak) + " MiB";
    result.reference = "none: the growth is the figure";
    const std::string change = fixed(growth, 1);
    result.ratio = "growth " + (change == "-0.0" ? "0.0" : change) + " MiB";
    result.target = "growth < 4 MiB";
    result.met = growth < 4;
    results.push_back(result);
  }
  return results;
}

int apply_child(int argc, char** argv) {
  const publish::CommandOptions args(argc, argv, 2, {});
  BuildSettings settings = test::settings();
  settings.portal_origin = args.required("origin");
  const test::SettingsOverride portal(settings);
  Config config;
  config.install_dir = args.required("install");
  config.data_dir = args.required("data");
  config.mode = "install";
  Setup setup(std::move(config), test::dev_release_public_text());
  setup.check();
  reset_peak_resident();
  setup.apply({"shell", "schedule"}, false, {});
  std::cout << "peak_kib " << peak_resident_kib() << std::endl;
  return 0;
}

}  // namespace lumaret::bench
