/*
 * Keeps one mutable settings object, built on first use, so changes made through settings() show
 * in build_settings().
 */
#include "support/test_settings.h"

namespace lumaret {

namespace test {
BuildSettings& settings() {
  static BuildSettings current{LUMARET_TEST_ORIGIN, LUMARET_TEST_TRUST_KEY, LUMARET_TEST_CA_BUNDLE,
                               true};
  return current;
}
}  // namespace test

const BuildSettings& build_settings() { return test::settings(); }

}  // namespace lumaret
