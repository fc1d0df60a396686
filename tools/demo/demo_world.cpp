#include "demo/demo_world.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <sqlite3.h>

#include "core/files.h"
#include "core/text.h"
#include "core/updater_identity.h"
#include "publish/package.h"
#include "support/makers/installation_maker.h"
#include "support/makers/release_maker.h"
#include "support/makers/session_maker.h"
#include "support/platform/temp_dir.h"
#include "support/portal/signer.h"

namespace lumaret::demo {
namespace {

namespace fs = std::filesystem;

constexpr char kArch[] = "amd64";

// The installed package of a component, its files read back from the installation.
publish::PackageSpec installed_package(const test::Installation& installation,
                                       const std::string& component) {
  const Manifest manifest = installation.manifest(component);
  publish::PackageSpec spec;
  spec.component = manifest.component;
  spec.kind = manifest.kind;
  spec.version = manifest.version;
  spec.channel = manifest.channel;
  spec.arch = manifest.arch;
  for (const auto& [name, info] : manifest.files) {
    spec.files[name] = test::read_text(installation.file(component, name));
  }
  return spec;
}

publish::PackageSpec release(const std::string& component, const std::string& version,
                             const std::string& channel) {
  return test::release_spec(
      {.component = component, .version = version, .channel = channel, .arch = kArch});
}

publish::PackageSpec updater_release(const std::string& version, const std::string& channel) {
  publish::PackageSpec spec;
  spec.component = "updater";
  spec.kind = "updater";
  spec.version = version;
  spec.channel = channel;
  spec.arch = kUpdaterArch;  // the updater asks for the architecture it was built for
  const test::PackageFiles files = test::package_files("updater", "updater", kUpdaterArch);
  spec.files.insert(files.begin(), files.end());
  return spec;
}

// One SQLite database with a table of a few rows, closed again.
void make_database(const fs::path& path, const std::string& table,
                   const std::vector<std::string>& rows) {
  fs::create_directories(path.parent_path());
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open(path_utf8(path).c_str(), &raw);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  if (opened != SQLITE_OK) throw std::runtime_error("cannot create " + path.string());
  std::string sql = "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, title TEXT NOT NULL);";
  for (const std::string& row : rows) {
    sql += "INSERT INTO " + table + " (title) VALUES ('" + row + "');";
  }
  char* error = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("cannot fill " + path.string() + ": " + text);
  }
}

void make_databases(const fs::path& data_dir) {
  make_database(data_dir / "project.sqlite", "projects", {"Отдел продаж", "Склад"});
  make_database(data_dir / "bases" / "demo" / "schedule.sqlite", "shifts",
                {"Пн 09:00–18:00", "Вт 09:00–18:00", "Ср 12:00–21:00"});
  make_database(data_dir / "calendar" / "events.db", "events", {"Планёрка", "Отпуск"});
}

}  // namespace

World make_world(const fs::path& root, publish::Store& store, const std::string& origin,
                 const std::string& application) {
  test::InstallationSpec spec;
  spec.arch = kArch;
  spec.shell = test::ShellInstall{.version = "2.0.0", .runtime_version = "1.9.0"};
  if (!application.empty()) spec.shell->runtime_extras["Lumaret.exe"] = application;
  spec.schedule = test::CoreInstall{.version = "1.2.3", .previous_version = std::nullopt};
  spec.calendar.reset();
  const test::Installation installation(root, spec);
  if (!application.empty()) {
    fs::permissions(installation.install_dir / "Lumaret.exe",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }

  for (const char* component : {"shell", "schedule"}) {
    store.add_package(publish::make_package(installed_package(installation, component)));
  }
  for (const publish::PackageSpec& package :
       {release("shell", "2.1.0", "stable"), release("schedule", "1.3.0", "stable"),
        release("calendar", "1.4.0", "stable"), updater_release("0.6.0", "stable"),
        release("shell", "2.2.0", "testing"), release("schedule", "1.4.0", "testing"),
        release("calendar", "1.5.0", "testing"), updater_release("0.6.0", "testing")}) {
    store.add_package(publish::make_package(package));
  }

  World world{installation.install_dir, installation.data_dir,
              publish::new_login(kEmail, {"stable", "testing"})};
  store.put_account(publish::account_of(world.login));
  test::write_sealed_session(world.data_dir, publish::session_document(world.login, origin));
  make_databases(world.data_dir);
  return world;
}

}  // namespace lumaret::demo
