#pragma once

#include <string>
#include <vector>

namespace lumaret::test {

// Release keys for tests. The development release key's private half is committed at
// tools/devkeys/release-dev.pem for tests and the demo only; the test build trusts its public
// half, a default build never does. The unrelated key signs "wrong key" cases. The values are
// loaded once and never change; any thread may read them. A key file that cannot be read
// throws std::runtime_error.

// The 32-byte Ed25519 seed and public key of the development release key.
const std::vector<unsigned char>& dev_release_seed();
const std::vector<unsigned char>& dev_release_public();

// The development public key as the 43 base64url characters of a trust-key build setting.
std::string dev_release_public_text();

// A fixed Ed25519 key with no relation to the development release key.
const std::vector<unsigned char>& unrelated_seed();
const std::vector<unsigned char>& unrelated_public();

}  // namespace lumaret::test
