#include "core/build_settings.h"

namespace lumaret {

// Values fixed by the build configuration; nothing here reads the environment.
const BuildSettings& build_settings() {
  static const BuildSettings settings{LUMARET_SETTING_ORIGIN, LUMARET_SETTING_TRUST_KEY,
                                      LUMARET_SETTING_CA_BUNDLE};
  return settings;
}

}  // namespace lumaret
