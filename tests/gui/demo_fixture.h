#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/config.h"
#include "demo/demo_world.h"
#include "gui/gui_support.h"
#include "publish/store.h"
#include "support/platform/temp_dir.h"
#include "support/portal/portal_fixture.h"

namespace lumaret::test {

// A test on the demo world (its installation, data directory and releases) published on the
// development portal of the test, with the window's configuration naming both directories and
// scripted dialogs for a window to show. Header only: for the window's tests, which link the
// demo world.
class DemoWorldTest : public testing::Test {
 protected:
  DemoWorldTest() : store_(portal_.store_dir()) {
    world_ = demo::make_world(dir_ / "world", store_, portal_.origin());
    config_.install_dir = world_.install_dir;
    config_.data_dir = world_.data_dir;
  }

  // A file of the updater's own state in the world's data directory.
  std::filesystem::path state(const std::string& name) const {
    return world_.data_dir / "runtime" / "lumaret-updater" / name;
  }

  PortalFixture portal_;  // first: the build settings name its origin from here on
  publish::Store store_;
  TempDir dir_;
  demo::World world_;
  Config config_;
  ScriptedDialogs dialogs_;
};

}  // namespace lumaret::test
