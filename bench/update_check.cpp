// Update check: Setup::check of a typical installation (a payload over a large runtime, both
// cores, a signed-in session) against the development portal, all three components at the
// catalog's version so every installed file is verified; against three curl requests of the
// same catalog URLs and openssl dgst of the files the check hashes.
#include <filesystem>
#include <stdexcept>

#include "core/build_settings.h"
#include "measure.h"
#include "rows.h"
#include "setup/setup.h"
#include "setup/state/catalog_world.h"
#include "shapes.h"
#include "support/makers/installation_maker.h"
#include "support/portal/portal_fixture.h"

namespace lumaret::bench {

namespace fs = std::filesystem;

namespace {

// Every file the check hashes: the runtime's files outside "resources/app/" (the runtime row),
// the payload's files (the shell's verification) and the two cores.
std::vector<fs::path> checked_files(const test::Installation& installation) {
  std::vector<fs::path> files;
  for (const auto& [name, info] : installation.manifest("runtime").files) {
    if (!name.starts_with("resources/app/")) files.push_back(installation.install_dir / name);
  }
  for (const char* component : {"shell", "schedule", "calendar"}) {
    for (const auto& [name, info] : installation.manifest(component).files) {
      files.push_back(installation.file(component, name));
    }
  }
  return files;
}

// One curl command per catalog request the portal has seen, each a connection of its own as
// the check's requests are.
std::string catalog_requests(const test::PortalFixture& portal) {
  const std::string ca = shell_word(build_settings().ca_bundle);
  std::string script;
  for (const devportal::RecordedRequest& request : portal.requests()) {
    if (!request.target.starts_with("/api/v1/setup/catalog?")) continue;
    script += "curl -sS --cacert " + ca + " -o /dev/null " +
              shell_word(portal.url(request.target)) + "\n";
  }
  return script;
}

}  // namespace

Result update_check(const Context& context) {
  const fs::path root = context.fresh("check");
  test::InstallationSpec spec;
  spec.shell = test::ShellInstall{.runtime_extras = runtime_shape(context.sizes.installation, 4)};
  const test::Installation installation(root, spec);
  spec.shell.reset();

  test::PortalFixture portal;
  for (const char* component : {"shell", "schedule", "calendar"}) {
    test::republish(portal, installation, component);
  }
  test::sign_in(portal, installation.data_dir);
  Setup setup = test::setup_for(installation);
  setup.check();  // warms the cache and proves that every row verifies
  for (const Row& row : setup.rows) {
    if (row.status != "up_to_date" || row.integrity != "verified") {
      throw std::runtime_error("the check of " + row.component + " ended " + row.status + " " +
                               row.detail);
    }
  }
  const std::string requests = catalog_requests(portal);  // the three of the warm-up check
  const std::vector<fs::path> files = checked_files(installation);
  std::uint64_t bytes = 0;
  for (const fs::path& file : files) bytes += fs::file_size(file);
  const std::string script =
      requests + "openssl dgst -sha256 " + shell_words(files) + " >/dev/null";

  const std::vector<double> t = shortest_times(
      context.sizes.rounds, {{[&] { setup.check(); }}, {[&] { run_script(script); }}});
  fs::remove_all(root);

  Result result;
  result.row = "check";
  result.subject = "`Setup::check`, 3 components up to date, " + size_text(bytes) + " hashed in " +
                   std::to_string(files.size()) + " files, warm cache";
  result.ours = seconds_text(t[0]);
  result.reference = "3 × `curl` of the catalog URLs + `openssl dgst -sha256` of the same files " +
                     seconds_text(t[1]);
  result.ratio = "time " + fixed(t[0] / t[1], 2) + " of curl + openssl";
  result.seconds = t[0];
  return result;
}

}  // namespace lumaret::bench
