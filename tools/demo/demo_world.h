#pragma once

#include <filesystem>
#include <string>

#include "publish/store.h"

namespace lumaret::demo {

// The demo world: an installation of the application a release behind, and a portal store that
// offers what a user of it would be offered.
//
// The store gets, for amd64: on "stable" the installed shell payload 2.0.0 and schedule core
// 1.2.3 again (byte for byte, so a repair can fetch them), the shell payload 2.1.0, the
// schedule core 1.3.0, the calendar core 1.4.0 and the updater 0.6.0; on "testing" the shell
// payload 2.2.0, the schedule core 1.4.0, the calendar core 1.5.0 and the updater 0.6.0; and one
// account, `kEmail`, allowed on both channels.
//
// The installation (in `root` / "program" and `root` / "data") holds the shell payload 2.0.0 on
// its runtime 1.9.0 and the schedule core 1.2.3, with their receipts, version pointers and
// profile binding as an apply leaves them, and no calendar core; the data directory holds the
// account's session sealed as the application stores it (for the portal at `origin`) and
// SQLite databases: "project.sqlite", one base under "bases/" and one under "calendar/".
//
// Manifests are signed with the development release key, so only a build that trusts it (the
// test preset) accepts the world. One thread; throws the file, store and SQLite errors
// (std::runtime_error for SQLite) and leaves what it wrote for the caller to remove.

inline constexpr char kEmail[] = "demo@example.test";

struct World {
  std::filesystem::path install_dir;
  std::filesystem::path data_dir;
  publish::Login login;  // the stored session's login, tokens in clear
};

// Builds the installation below `root` (absolute, free of links, holding no installation yet)
// and stocks `store`. `application`, when not empty, is the content of the runtime's
// "Lumaret.exe" (a program that really runs: the Windows demo's stand-in, or on POSIX a
// PE-headed script), runnable by everyone, in place of a PE-headed file that does not run.
World make_world(const std::filesystem::path& root, publish::Store& store,
                 const std::string& origin, const std::string& application = {});

}  // namespace lumaret::demo
