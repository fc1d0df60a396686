#include <openssl/ssl.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/versions.h"
#include "portal/dev_portal.h"
#include "portal/http.h"
#include "reliability/legacy_tls_server.h"
#include "setup/setup.h"
#include "setup/state/catalog.h"
#include "support/makers/installation_maker.h"
#include "support/makers/pe_maker.h"
#include "support/makers/release_maker.h"
#include "support/makers/session_maker.h"
#include "support/makers/tree_snapshot.h"
#include "support/makers/zip_maker.h"
#include "support/platform/environment.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/portal_fixture.h"
#include "support/portal/signer.h"
#include "support/processes/fake_core.h"
#include "support/rows.h"
#include "support/test_settings.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Release;
using test::row_of;
using test::ZipEntry;

constexpr const char* kCatalog = "/api/v1/setup/catalog";
constexpr const char* kFiles = "/api/v1/setup/files/";
constexpr const char* kNoTrustedPackage = "Нет доверенного пакета для компонента";
// How an attack's drive answers when this machine cannot mount the attack at all: this prefix,
// then the reason.
constexpr std::string_view kCannotMount = "cannot be mounted here: ";

std::string cannot_mount(const std::string& reason) { return std::string(kCannotMount) + reason; }

// The development portal in this process, an installation signed in to it (or two empty
// directories), and the packages an attack publishes.
class Scene {
 public:
  explicit Scene(bool clean) : root(dir / "scene") {
    if (clean) {
      fs::create_directories(root / "program");
      fs::create_directories(root / "data");
    } else {
      installation.emplace(root);
      const publish::Login login = portal.add_account();
      test::write_plain_session(root / "data", test::session_document(test::session_spec(login)));
    }
  }

  Config config(const std::string& mode) const {
    Config result;
    result.install_dir = root / "program";
    result.data_dir = root / "data";
    result.mode = mode;
    result.channel = "stable";
    return result;
  }

  publish::Package publish(const Release& release) {
    return portal.publish(test::release_spec(release));
  }

  // Publishes the release with `entries` as its ZIP: the manifest states the new ZIP's digest,
  // size and address, and still lists the release's own files.
  publish::Package publish_zip(const Release& release, const std::vector<ZipEntry>& entries) {
    publish::Package package = publish::make_package(test::release_spec(release));
    const fs::path zip = dir / "hostile.zip";
    test::write_zip(zip, entries);
    package.zip = test::read_text(zip);
    package.manifest["sha256"] = sha256(package.zip);
    package.manifest["size"] = package.zip.size();
    package.manifest["url"] = std::string(kFiles) + sha256(package.zip) + ".zip";
    portal.portal().store().add_package(package);
    return package;
  }

  test::PortalFixture portal;  // first: the settings name its origin before any `Setup`
  test::TempDir dir;
  const fs::path root;
  std::optional<test::Installation> installation;
};

// One attack of a hostile portal (or of something posing as it) and what the user is told.
struct Attack {
  std::string name;
  std::string expected;
  std::function<void(Scene&)> arrange = {};
  std::string component = "schedule";  // the component the attack aims at
  std::string mode = "update";
  bool clean = false;  // a clean installation into empty directories
  // How the attack reaches the updater; empty: the update check, then the apply of the
  // component as the window runs them. Returns what the user is told.
  std::function<std::string(Scene&)> drive = {};
};

// Test names and failures show the attack by its name.
void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

template <typename Call>
std::string failure_of(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// The check records a refused catalog answer in the component's row, which then offers no
// package to act on; an accepted one goes on to the apply.
std::string check_and_apply(Scene& scene, const Attack& attack) {
  Setup setup(scene.config(attack.mode), test::dev_release_public_text());
  setup.check();
  const Row& row = row_of(setup, attack.component);
  const std::vector<std::string> components = attack.mode == "install"
                                                  ? std::vector<std::string>{"shell", "schedule"}
                                                  : std::vector<std::string>{attack.component};
  if (row.signed_manifest.empty()) {
    EXPECT_EQ(failure_of([&] { setup.apply(components, false, {}); }), kNoTrustedPackage);
    return row.detail;
  }
  return failure_of([&] { setup.apply(components, false, {}); });
}

// The tree without the lock files an apply opens and the state directories it leaves for
// them; everything else must be exactly as before the attack.
test::Tree without_locks(const test::Tree& tree) {
  test::Tree kept;
  for (const auto& [name, digest] : tree) {
    if (name.ends_with(".lock")) continue;
    if (digest == "dir" && name.ends_with("runtime/lumaret-updater/transactions")) continue;
    kept.emplace(name, digest);
  }
  return kept;
}

devportal::Fault catalog_fault() {
  devportal::Fault fault;
  fault.path = kCatalog;
  return fault;
}

devportal::Fault download_fault() {
  devportal::Fault fault;
  fault.path = kFiles;
  return fault;
}

// A schedule core 1.3.0 on offer, answered with `fault` by the portal.
std::function<void(Scene&)> offered_with(devportal::Fault fault) {
  return [fault](Scene& scene) {
    scene.publish({.component = "schedule", .version = "1.3.0"});
    scene.portal.add_fault(fault);
  };
}

// A schedule core 1.3.0 on offer whose catalog manifest is signed after `patch` changed it.
std::function<void(Scene&)> manifest_patched(std::function<json(const publish::Package&)> patch) {
  return [patch](Scene& scene) {
    const publish::Package package = scene.publish({.component = "schedule", .version = "1.3.0"});
    devportal::Fault fault = catalog_fault();
    fault.manifest_patch = patch(package);
    scene.portal.add_fault(fault);
  };
}

json file_list(const test::PackageFiles& files) {
  json list = json::object();
  for (const auto& [name, content] : files) {
    list[name] = {{"sha256", sha256(content)}, {"size", content.size()}};
  }
  return list;
}

const Release kSchedule{.component = "schedule", .version = "1.3.0"};
const std::string kCore = core_name("schedule", "amd64");

ZipEntry core_entry() { return ZipEntry::file(kCore, test::release_files(kSchedule).at(kCore)); }

// The schedule core 1.3.0 in a ZIP that also holds `extra`.
std::function<void(Scene&)> core_zip_with(ZipEntry extra) {
  return [extra](Scene& scene) { scene.publish_zip(kSchedule, {core_entry(), extra}); };
}

// A schedule core 1.3.0 whose self-test is `core`.
std::function<void(Scene&)> core_that(test::FakeCore core,
                                      const std::string& component = "schedule") {
  return [core, component](Scene& scene) {
    const Release release{.component = component, .version = "1.3.0"};
    publish::PackageSpec spec = test::release_spec(release);
    const test::TempDir scratch;
    spec.files = {{core_name(component, "amd64"),
                   test::read_text(test::write_fake_core(scratch / "core.exe", core))}};
    scene.portal.publish(spec);
  };
}

test::FakeCore reporting(const std::string& version) {
  test::FakeCore core;
  core.version = version;
  return core;
}

std::string unsafe_name_attack(const std::string& name) {
  return "entry named " + json(name).dump();
}

// The portal's answer to the request the updater signed for the calendar catalog, replayed with
// the same headers: the portal refuses a nonce it has seen.
std::string replay_signed_request(Scene& scene) {
  scene.publish({.component = "calendar", .version = "1.3.0"});
  Setup setup(scene.config("update"), test::dev_release_public_text());
  setup.check();
  EXPECT_FALSE(row_of(setup, "calendar").signed_manifest.empty());
  for (const devportal::RecordedRequest& request : scene.portal.requests()) {
    if (!request.headers.contains("X-Halvarde-Nonce") || request.status != 200) continue;
    Headers headers;
    for (const char* name : {"Authorization", "X-Halvarde-Device-ID", "X-Halvarde-Fingerprint",
                             "X-Halvarde-Nonce", "X-Halvarde-Signature", "X-Halvarde-Timestamp"}) {
      headers[name] = request.headers.at(name);
    }
    const Response replay =
        setup.portal.request(scene.portal.url(request.target), "GET", "", headers, 16777216, 30);
    return status(replay.status);
  }
  return "no signed request was made";
}

// The update check against a portal origin whose certificate the build does not trust: the
// system's own trust store instead of the development CA.
std::string untrusted_certificate(Scene& scene) {
  if (const std::optional<std::string> reason = test::system_trust_unavailable()) {
    return cannot_mount(*reason);
  }
  scene.publish(kSchedule);
  BuildSettings untrusting = test::settings();
  untrusting.ca_bundle.clear();
  const test::SettingsOverride system_store(untrusting);
  Setup setup(scene.config("update"), test::dev_release_public_text());
  setup.check();
  return row_of(setup, "schedule").detail;
}

// The update check against a server that offers TLS 1.1 at most, with a certificate the build
// trusts: the handshake must fail before anything is sent.
std::string tls_below_1_2(Scene& scene) {
  const test::LegacyTlsServer legacy(TLS1_1_VERSION);
  if (test::negotiated_version(legacy.port()) != "TLSv1.1") {
    return cannot_mount("this machine's OpenSSL no longer serves TLS 1.1");
  }
  BuildSettings legacy_origin = test::settings();
  legacy_origin.portal_origin = legacy.origin();
  const test::SettingsOverride elsewhere(legacy_origin);
  Setup setup(scene.config("update"), test::dev_release_public_text());
  setup.check();
  EXPECT_EQ(legacy.handshakes(), 1);  // the control connection only
  return row_of(setup, "schedule").detail;
}

std::vector<Attack> attacks() {
  const std::string signature = "Подпись манифеста недействительна";
  const std::string expired = "Срок действия ссылки истёк; проверьте обновления снова";
  const std::string other_question = "Подписанный пакет не соответствует запросу";
  const std::string bad_link = "Неверная подписанная ссылка пакета";
  const std::string unsafe = "Небезопасный путь ZIP";
  const std::string bad_type = "Недопустимый тип файла в ZIP";
  const std::string lying_core = "Самопроверка не соответствует установленному ядру";
  const std::string failing_core = "Самопроверка ядра завершилась с ошибкой";

  devportal::Fault other_key = catalog_fault();
  other_key.signing_seed = test::unrelated_seed();
  devportal::Fault tampered = catalog_fault();
  tampered.body_fault = devportal::BodyFault::tampered;
  devportal::Fault stale = catalog_fault();
  stale.expires_in = -60;
  devportal::Fault long_lived = catalog_fault();
  long_lived.expires_in = 2 * 86400;
  devportal::Fault catalog_redirect = catalog_fault();
  catalog_redirect.redirect = "https://127.0.0.1:1/api/v1/setup/catalog";
  devportal::Fault oversized = catalog_fault();
  oversized.body_fault = devportal::BodyFault::oversized;
  devportal::Fault brackets = catalog_fault();
  brackets.body = "{\"padding\":" + std::string(100000, '[') + std::string(100000, ']') +
                  ",\"signed_manifest\":\"x.y\"}";
  devportal::Fault download_redirect = download_fault();
  download_redirect.redirect = "https://127.0.0.1:1/elsewhere.zip";
  devportal::Fault short_download = download_fault();
  short_download.body_fault = devportal::BodyFault::shortened;
  devportal::Fault long_download = download_fault();
  long_download.body_fault = devportal::BodyFault::lengthened;
  devportal::Fault other_zip = download_fault();
  other_zip.body_fault = devportal::BodyFault::tampered;

  test::FakeCore wrong_arch = reporting("1.3.0");
  wrong_arch.arch = "arm64";
  test::FakeCore wrong_module = reporting("1.3.0");
  wrong_module.module_id = "schedule";
  test::FakeCore failing = reporting("1.3.0");
  failing.exit_code = 3;
  test::FakeCore hanging = reporting("1.3.0");
  hanging.hang = true;
  test::FakeCore arm_core = reporting("1.3.0");
  arm_core.pe_arch = "arm64";
  arm_core.arch = "arm64";

  std::vector<Attack> list = {
      {"manifest signed with another key", signature, offered_with(other_key)},
      {"one tampered byte in the catalog answer", signature, offered_with(tampered)},
      {"expired manifest", expired, offered_with(stale)},
      {"manifest valid for two days", expired, offered_with(long_lived)},
      {"manifest of another component", other_question, manifest_patched([](const auto&) {
         const std::string calendar = core_name("calendar", "amd64");
         return json{{"component", "calendar"},
                     {"files", file_list({{calendar, "calendar core"}})}};
       })},
      {"manifest of another kind", other_question,
       [](Scene& scene) {
         scene.publish({.component = "shell", .version = "2.1.0"});
         devportal::Fault fault = catalog_fault();
         fault.manifest_patch = {
             {"kind", "shell-runtime"},
             {"files", file_list(test::release_files(
                           {.component = "shell", .kind = "shell-runtime", .version = "2.1.0"}))}};
         scene.portal.add_fault(fault);
       },
       "shell"},
      {"manifest of another architecture", other_question, manifest_patched([](const auto&) {
         return json{{"arch", "arm64"}};
       })},
      {"manifest of another channel", other_question, manifest_patched([](const auto&) {
         return json{{"channel", "testing"}};
       })},
      {"manifest of another version than the repair asks for", other_question,
       [](Scene& scene) {
         scene.installation->change_file("schedule", kCore);
         scene.publish({.component = "schedule", .version = "1.2.3"});
         devportal::Fault fault = catalog_fault();
         fault.manifest_patch = {{"version", "1.2.4"}};
         scene.portal.add_fault(fault);
       },
       "schedule", "repair"},
      {"link to a file not named by the package digest", bad_link,
       manifest_patched([](const auto&) {
         return json{{"url", std::string(kFiles) + std::string(64, '0') + ".zip"}};
       })},
      {"link with a further path segment", bad_link,
       manifest_patched([](const publish::Package& package) {
         return json{{"url", std::string(kFiles) + package.sha256() + ".zip/more"}};
       })},
      {"link with a dot segment", bad_link, manifest_patched([](const publish::Package& package) {
         return json{{"url", std::string(kFiles) + "x/../" + package.sha256() + ".zip"}};
       })},
      {"link with a fragment", bad_link, manifest_patched([](const publish::Package& package) {
         return json{{"url", std::string(kFiles) + package.sha256() + ".zip?a#b"}};
       })},
      {"redirect of the catalog", "Портал вернул HTTP 302", offered_with(catalog_redirect)},
      {"catalog answer over its limit", "HTTP-ответ больше допустимого", offered_with(oversized)},
      {"catalog answer nested 100 000 deep", "Портал вернул неверный JSON каталога",
       offered_with(brackets)},
      {"redirect of the download", "Портал вернул HTTP 302", offered_with(download_redirect)},
      {"download one byte short", "Размер загрузки не совпадает с подписанным пакетом",
       offered_with(short_download)},
      {"download one byte long", "Загрузка пакета не завершена", offered_with(long_download)},
      {"ZIP whose digest differs", "Хеш/размер ZIP не совпадает с подписанным манифестом",
       offered_with(other_zip)},
      {"symbolic link entry", unsafe, core_zip_with(ZipEntry::symlink("link", "../../../etc"))},
      // The ZIP reader hands a FIFO over as a plain file, which the manifest does not list.
      {"FIFO entry", "Лишний файл или неверный размер в ZIP",
       core_zip_with(ZipEntry::file("fifo", "").unix_mode(0010644))},
      {"character device entry", bad_type,
       core_zip_with(ZipEntry::file("tty", "").unix_mode(0020644))},
      {"block device entry", bad_type,
       core_zip_with(ZipEntry::file("disk", "").unix_mode(0060644))},
      {"socket entry", bad_type, core_zip_with(ZipEntry::file("socket", "").unix_mode(0140644))},
      {"entries that differ only in case", "Дублирующийся файл ZIP",
       core_zip_with(ZipEntry::file("HALVARDE-CORE.EXE", "x"))},
      {"file and directory that differ only in case", "Дублирующийся файл ZIP",
       [](Scene& scene) {
         scene.publish_zip(kSchedule, {core_entry(), ZipEntry::directory("HALVARDE-CORE.EXE/")});
       }},
      {"directory entry the manifest does not need", "Лишний файл или неверный размер в ZIP",
       core_zip_with(ZipEntry::directory("plugins/"))},
      {"ZIP headers that disagree on the core's CRC", "Ошибка ZIP-архива",
       [](Scene& scene) { scene.publish_zip(kSchedule, {core_entry().central_crc_differs()}); }},
      {"extra file", "Лишний файл или неверный размер в ZIP",
       core_zip_with(ZipEntry::file("extra.dll", "x"))},
      {"missing file", "В ZIP отсутствует обязательный файл",
       [](Scene& scene) {
         const Release shell{.component = "shell", .version = "2.1.0"};
         std::vector<ZipEntry> entries;
         for (const auto& [name, content] : test::release_files(shell)) {
           if (name != "preload.cjs") entries.push_back(ZipEntry::file(name, content));
         }
         scene.publish_zip(shell, entries);
       },
       "shell"},
      {"data longer than declared", "Распакованный файл больше допустимого",
       [](Scene& scene) {
         const std::string core = test::release_files(kSchedule).at(kCore);
         scene.publish_zip(
             kSchedule,
             {ZipEntry::file(kCore, core + test::pattern_data(1000000)).declare_size(core.size())});
       }},
      {"core that reports another version", "Самопроверка не соответствует подписанному ядру",
       core_that(reporting("1.3.1"))},
      {"core that reports another architecture", lying_core, core_that(wrong_arch)},
      {"calendar core that reports the schedule module", lying_core,
       core_that(wrong_module, "calendar"), "calendar"},
      {"core whose self-test exits with 3", failing_core, core_that(failing)},
      {"core whose self-test hangs", failing_core, core_that(hanging)},
      // Where the system cannot start a program for another processor (Windows on amd64) the
      // self-test fails to start; elsewhere the test core runs and reports that processor.
      {"core with the PE machine of another architecture",
       test::core_runs_here("arm64") ? "Самопроверка не соответствует подписанному ядру"
                                     : "Не удалось запустить самопроверку ядра (Win32 193)",
       core_that(arm_core)},
      {"runtime executable with the PE machine of another architecture",
       "Архитектура PE не совпадает с манифестом",
       [](Scene& scene) {
         const Release runtime{.component = "shell", .kind = "shell-runtime", .version = "2.0.0"};
         publish::PackageSpec spec = test::release_spec(runtime);
         test::PeHeader arm;
         arm.machine = test::kMachineArm64;
         const std::vector<unsigned char> bytes = test::pe_bytes(arm);
         spec.files["Lumaret.exe"] = std::string(bytes.begin(), bytes.end());
         scene.portal.publish(spec);
         scene.publish({.component = "schedule", .version = "1.2.3"});
       },
       "shell", "install", true},
      {"downgrade outside the switch to stable",
       "Понижение версии разрешено только при подтверждённом переходе на stable",
       [](Scene& scene) { scene.publish({.component = "schedule", .version = "1.2.0"}); }},
      {"replayed request nonce",
       "Нужен вход в Люмарет",
       {},
       "calendar",
       "update",
       false,
       replay_signed_request},
      {"untrusted certificate",
       "Не удалось соединиться с порталом",
       {},
       "schedule",
       "update",
       false,
       untrusted_certificate},
      {"server that offers only TLS 1.1",
       "Не удалось соединиться с порталом",
       {},
       "schedule",
       "update",
       false,
       tls_below_1_2},
  };
  // Every kind of unsafe entry name that a ZIP can carry.
  for (const std::string& name : {std::string("../evil.txt"),
                                  std::string("a/../../evil.txt"),
                                  std::string("/evil.txt"),
                                  std::string("..\\evil.txt"),
                                  std::string("c:\\evil.txt"),
                                  std::string("c:evil.txt"),
                                  std::string("con.txt"),
                                  std::string("LPT1"),
                                  std::string("nul.dll"),
                                  std::string("COM1"),
                                  std::string("aux.txt"),
                                  std::string("a.txt:stream"),
                                  std::string("evil.txt "),
                                  std::string("evil."),
                                  std::string("a\x01"
                                              "b"),
                                  std::string("a<b"),
                                  std::string("a>b"),
                                  std::string("a|b"),
                                  std::string("a?b"),
                                  std::string("a*b"),
                                  std::string("a\"b"),
                                  std::string(241, 'n')}) {
    list.push_back({unsafe_name_attack(name), unsafe, core_zip_with(ZipEntry::file(name, "x"))});
  }
  list.push_back({"directory entry named aux", unsafe, core_zip_with(ZipEntry::directory("aux/"))});
  // Names that Windows folds into one: the second would overwrite the core.
  list.push_back({"the core twice, in other letter case", "Дублирующийся файл ZIP",
                  core_zip_with(ZipEntry::file("Halvarde-Core.exe", "x"))});
  return list;
}

std::string test_name(const testing::TestParamInfo<Attack>& info) {
  std::string name;
  for (const char c : info.param.name) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return std::to_string(info.index) + "_" + name.substr(0, 60);
}

class HostilePortal : public testing::TestWithParam<Attack> {};

// Each attack is refused with its message, and the installation is exactly as it was.
TEST_P(HostilePortal, IsRefusedAndNothingOnDiskChanges) {
  const Attack& attack = GetParam();
  Scene scene(attack.clean);
  if (attack.arrange) attack.arrange(scene);
  const test::Tree before = test::snapshot(scene.root);

  const std::string told = attack.drive ? attack.drive(scene) : check_and_apply(scene, attack);
  if (told.starts_with(kCannotMount)) GTEST_SKIP() << told.substr(kCannotMount.size());

  EXPECT_EQ(told, attack.expected) << attack.name;
  const test::Tree after = test::snapshot(scene.root);
  if (attack.clean) {
    EXPECT_EQ(after, before) << attack.name;
  } else {
    EXPECT_EQ(without_locks(after), without_locks(before)) << attack.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostilePortal, testing::ValuesIn(attacks()), test_name);

}  // namespace
}  // namespace lumaret
