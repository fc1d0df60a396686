// verify_signed_manifest of any document, signed with the development release key so that
// reading and validation are reached: only the documented failures, and what it returns is a
// manifest that validates again and whose every file name is safe and unique under Windows'
// case rules. With the expiry check on, only the expiry can fail in addition.

#include <set>

#include "core/errors.h"
#include "core/files.h"
#include "core/manifest.h"
#include "core/text.h"
#include "fuzz/fuzz_support.h"
#include "support/portal/dev_keys.h"
#include "support/portal/signer.h"

using namespace lumaret;
using namespace lumaret::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string envelope = test::envelope_from_bytes(text_of(data, size));
  const auto& key = test::dev_release_public();
  Manifest manifest;
  if (!completes(kError | kDiagnostic,
                 [&] { manifest = verify_signed_manifest(envelope, key, false); })) {
    return 0;
  }
  require(completes(0, [&] { validate_manifest(manifest); }), "returned an invalid manifest");
  require(!manifest.files.empty() && manifest.files.size() <= 10000, "file count out of range");
  std::set<std::string> folded;
  for (const auto& [name, info] : manifest.files) {
    require(safe_name(name), "returned an unsafe file name: " + name);
    require(valid_digest(info.sha256), "returned a file without a valid digest: " + name);
    require(folded.insert(lower(name)).second, "returned names that clash on Windows: " + name);
  }
  try {
    verify_signed_manifest(envelope, key, true);
  } catch (const DiagnosticError& error) {
    require(error.code == "manifest_expired", "the expiry check failed with " + error.code);
  }
  return 0;
}
