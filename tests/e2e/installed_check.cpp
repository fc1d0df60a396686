#include "e2e/installed_check.h"

#include <gtest/gtest.h>

#include "core/manifest.h"
#include "core/text.h"
#include "setup/setup.h"
#include "setup/transactions/transaction_scene.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"

namespace lumaret::test {

void expect_installed(const Config& config, const std::string& component,
                      const std::string& version) {
  SCOPED_TRACE(component);
  const Setup fresh(config, dev_release_public_text());
  // ASSERT leaves only this function, so the calling test goes on after a failure here.
  ASSERT_TRUE(fresh.receipts.contains(component));
  const Receipt& receipt = fresh.receipts.at(component);
  const Manifest manifest = verify_signed_manifest(receipt.token, dev_release_public(), false);
  EXPECT_EQ(manifest.version, version);
  // Equal counts, together with the lookup of each manifest name below, mean the receipt lists no
  // additional file.
  EXPECT_EQ(receipt.paths.size(), manifest.files.size());
  for (const auto& [name, info] : manifest.files) {
    ASSERT_TRUE(receipt.paths.contains(name)) << name;
    const std::string content = read_text(fresh.resolve(receipt.paths.at(name)));
    EXPECT_EQ(content.size(), info.size) << name;
    EXPECT_EQ(sha256(content), info.sha256) << name;
  }
  EXPECT_NO_THROW(fresh.verify_active(component, manifest));
}

Tree installed_files(const std::filesystem::path& root) {
  Tree files;
  for (const auto& [name, digest] : without_leftovers(snapshot(root))) {
    if (digest != "dir") files.emplace(name, digest);
  }
  return files;
}

}  // namespace lumaret::test
