#pragma once

#include "core/build_settings.h"

namespace lumaret::test {

// The settings that code under test sees. They start at the values the test build was
// configured with; a test may change them and restores them with `SettingsOverride`.
BuildSettings& settings();

// Sets the build settings for one scope and restores the previous ones on every exit.
class SettingsOverride {
 public:
  explicit SettingsOverride(BuildSettings replacement) : saved_(settings()) {
    settings() = std::move(replacement);
  }
  ~SettingsOverride() { settings() = saved_; }
  SettingsOverride(const SettingsOverride&) = delete;
  SettingsOverride& operator=(const SettingsOverride&) = delete;

 private:
  BuildSettings saved_;
};

}  // namespace lumaret::test
