// Verification: Setup::verify_active of a large installed runtime against openssl dgst (the
// single-core SHA-256 limit) and sha256sum over the same files, with a warm cache.
#include <filesystem>

#include "core/manifest.h"
#include "measure.h"
#include "rows.h"
#include "setup/setup.h"
#include "shapes.h"
#include "support/makers/installation_maker.h"
#include "support/portal/dev_keys.h"

namespace lumaret::bench {

namespace fs = std::filesystem;

Result verification(const Context& context) {
  const fs::path root = context.fresh("verification");
  test::InstallationSpec spec;
  spec.shell = test::ShellInstall{.version = "2.0.0",
                                  .kind = "shell-runtime",
                                  .runtime_extras = runtime_shape(context.sizes.installation)};
  const test::Installation installation(root, spec);
  spec.shell.reset();  // the bytes are on disk now

  const Setup setup(installation.config(), test::dev_release_public_text());
  const Manifest manifest = installation.manifest("shell");
  std::vector<fs::path> files;
  std::uint64_t bytes = 0;
  for (const auto& [name, path] : setup.active_paths("shell", manifest)) files.push_back(path);
  for (const auto& [name, info] : manifest.files) bytes += info.size;

  setup.verify_active("shell", manifest);  // warms the cache and proves the path succeeds
  const std::string list = shell_words(files);
  const std::vector<double> t = shortest_times(
      context.sizes.rounds, {{[&] { setup.verify_active("shell", manifest); }},
                             {[&] { run_script("openssl dgst -sha256 " + list + " >/dev/null"); }},
                             {[&] { run_script("sha256sum " + list + " >/dev/null"); }}});
  fs::remove_all(root);

  const double of_openssl = t[1] / t[0];
  Result result;
  result.row = "verification";
  result.subject = "`Setup::verify_active`, " + size_text(bytes) + " in " +
                   std::to_string(files.size()) + " files, warm cache";
  result.ours = seconds_text(t[0]) + " (" + rate_text(bytes, t[0]) + ")";
  result.reference = "`openssl dgst -sha256` " + seconds_text(t[1]) + " (" +
                     rate_text(bytes, t[1]) + "); `sha256sum` " + seconds_text(t[2]) + " (" +
                     rate_text(bytes, t[2]) + ")";
  result.ratio =
      "speed " + fixed(of_openssl, 2) + " of openssl, " + fixed(t[2] / t[0], 2) + " of sha256sum";
  result.target = "≥ 0.85 of openssl";
  result.met = of_openssl >= 0.85;
  result.seconds = t[0];
  return result;
}

}  // namespace lumaret::bench
