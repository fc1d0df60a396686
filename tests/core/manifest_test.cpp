#include "core/manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/versions.h"
#include "support/portal/dev_keys.h"
#include "support/portal/signer.h"

namespace lumaret {
namespace {

using nlohmann::json;
using test::PackageSpec;

// What a call ends with, as one comparable text: "ok", "Error: <message>" or
// "DiagnosticError <code>: <message>" (with any non-empty details appended).
std::string outcome(const std::function<void()>& call) {
  try {
    call();
    return "ok";
  } catch (const DiagnosticError& e) {
    std::string text = "DiagnosticError " + e.code + ": " + e.what();
    if (e.details != json::object()) text += " " + e.details.dump();
    return text;
  } catch (const Error& e) {
    return std::string("Error: ") + e.what();
  }
}

std::string error(const std::string& message) { return "Error: " + message; }
std::string diagnostic(const std::string& code, const std::string& message) {
  return "DiagnosticError " + code + ": " + message;
}

const std::string kOk = "ok";
const std::string kFormat = error("Неверный формат подписанного манифеста");
const std::string kContract = error("Неверный контракт пакета");
const std::string kUnsafeFile = error("Небезопасный файл пакета");
const std::string kBadSignature =
    diagnostic("manifest_signature_invalid", "Подпись манифеста недействительна");
const std::string kExpired =
    diagnostic("manifest_expired", "Срок действия ссылки истёк; проверьте обновления снова");

const PackageSpec kPayload{.component = "shell", .kind = "shell-payload"};
const PackageSpec kRuntime{.component = "shell", .kind = "shell-runtime"};
const PackageSpec kUpdater{.component = "updater", .kind = "updater"};
const PackageSpec kSchedule{};
const PackageSpec kCalendarArm{.component = "calendar", .arch = "arm64"};

TEST(DevKeys, TheTestBuildTrustsTheDevelopmentKeyAndNotTheUnrelatedOne) {
  EXPECT_EQ(test::dev_release_public_text(), LUMARET_TEST_TRUST_KEY);
  EXPECT_EQ(test::dev_release_public(), ed25519_public(test::dev_release_seed()));
  EXPECT_NE(test::unrelated_public(), test::dev_release_public());
}

TEST(SignedManifest, AValidEnvelopeGivesTheDocumentsMembers) {
  const std::string zip = "zip bytes";
  json document = test::manifest_document({.component = "calendar",
                                           .version = "2.4.1.7",
                                           .channel = "testing",
                                           .arch = "386",
                                           .url = "https://portal/files/x.zip",
                                           .package = zip});
  document["expires_at"] = now_epoch() + 600;
  const Manifest m =
      verify_signed_manifest(test::envelope_from_json(document), test::dev_release_public(), true);
  EXPECT_EQ(m.schema, 1);
  EXPECT_EQ(m.component, "calendar");
  EXPECT_EQ(m.version, "2.4.1.7");
  EXPECT_EQ(m.kind, "core");
  EXPECT_EQ(m.channel, "testing");
  EXPECT_EQ(m.platform, "windows");
  EXPECT_EQ(m.arch, "386");
  EXPECT_EQ(m.sha256, sha256(zip));
  EXPECT_EQ(m.size, zip.size());
  EXPECT_EQ(m.published_at, "2026-01-15T10:00:00Z");
  EXPECT_EQ(m.url, "https://portal/files/x.zip");
  EXPECT_EQ(m.expires_at, document["expires_at"].get<std::int64_t>());
  ASSERT_EQ(m.files.size(), 1u);
  const auto& [name, info] = *m.files.begin();
  EXPECT_EQ(name, "lumaret-calendar-core-windows-386.exe");
  EXPECT_EQ(info.sha256, sha256(std::string("calendar core\n")));
  EXPECT_EQ(info.size, 14u);
}

TEST(SignedManifest, OptionalMembersDefaultToEmptyAndZero) {
  json document = test::manifest_document(kSchedule);
  document.erase("expires_at");
  const Manifest m = parse_manifest(document);
  EXPECT_EQ(m.url, "");
  EXPECT_EQ(m.expires_at, 0);
}

struct EnvelopeCase {
  const char* name;
  std::string envelope;
  std::vector<unsigned char> key;
  std::string expected;
};

TEST(SignedManifest, EnvelopesAreRefusedWithTheirOwnTypeMessageAndCode) {
  const auto& key = test::dev_release_public();
  const std::string valid = test::envelope_for(kSchedule);
  const std::string document = test::manifest_document(kSchedule).dump();
  std::string altered = document;
  altered[altered.find("schedule")] = 'S';
  json without_files = test::manifest_document(kSchedule);
  without_files.erase("files");
  json files_array = test::manifest_document(kSchedule);
  files_array["files"] = json::array({"halvarde-core.exe"});
  // Members given twice, where a parser that keeps the first would read another package.
  const std::string version_twice = "{\"version\":\"9.9.9\"," + document.substr(1);
  std::string size_twice = document;
  size_twice.insert(size_twice.find("{\"sha256\"", size_twice.find("\"files\"")) + 1,
                    "\"size\":1,");
  const std::string deep_member = document.substr(0, document.size() - 1) +
                                  ",\"zz\":" + std::string(100, '[') + std::string(100, ']') + "}";
  const std::string dots(1000, 'A');
  const std::string longest = dots + "." + std::string(16777216 - 1001, 'A');

  const std::string key_missing =
      diagnostic("trust_key_missing", "В сборке отсутствует доверенный открытый ключ обновлений");
  const std::string invalid = diagnostic("signed_package_invalid", "Неверный подписанный пакет");
  const std::vector<EnvelopeCase> cases = {
      {"valid", valid, key, kOk},
      {"31-byte key", valid, std::vector<unsigned char>(key.begin(), key.end() - 1), key_missing},
      {"33-byte key", valid,
       [&] {
         auto k = key;
         k.push_back(0);
         return k;
       }(),
       key_missing},
      {"empty key, envelope malformed too", "no dot at all", {}, key_missing},
      {"no dot", "abcd", key, invalid},
      {"two dots", valid + ".AAAA", key, invalid},
      {"16777217 characters", longest + "A", key, invalid},
      {"16777216 characters pass the shape check", longest, key, kBadSignature},
      {"padding in the document part", "ab=c." + valid.substr(valid.find('.') + 1), key,
       error("Неверный base64url")},
      {"plus in the signature part", valid.substr(0, valid.find('.') + 1) + "a+b", key,
       error("Неверный base64url")},
      {"document part of length 1 modulo 4", "abcde." + valid.substr(valid.find('.') + 1), key,
       error("Неверная длина base64url")},
      {"both parts empty", ".", key, kBadSignature},
      {"empty signature", valid.substr(0, valid.find('.') + 1), key, kBadSignature},
      {"signed with another key", test::envelope_for(kSchedule, test::unrelated_seed()), key,
       kBadSignature},
      {"verified with another key", valid, test::unrelated_public(), kBadSignature},
      {"one document byte changed", test::join_envelope(altered, test::signature_of(document)), key,
       kBadSignature},
      {"not JSON", test::envelope_from_bytes("schema: 1"), key,
       diagnostic("manifest_json_invalid", "Манифест не является JSON")},
      {"JSON with trailing text", test::envelope_from_bytes(document + "x"), key,
       diagnostic("manifest_json_invalid", "Манифест не является JSON")},
      {"a member twice", test::envelope_from_bytes(version_twice), key,
       diagnostic("manifest_json_invalid", "Манифест не является JSON")},
      {"a member of a file twice", test::envelope_from_bytes(size_twice), key,
       diagnostic("manifest_json_invalid", "Манифест не является JSON")},
      {"a member nested deeper than any document", test::envelope_from_bytes(deep_member), key,
       diagnostic("manifest_json_invalid", "Манифест не является JSON")},
      {"JSON without files", test::envelope_from_json(without_files), key, kFormat},
      {"files is an array", test::envelope_from_json(files_array), key, kFormat},
      {"document is an array", test::envelope_from_json(json::array({document})), key, kFormat},
      {"validation error passes through", test::envelope_for({.version = "1.2-beta"}), key,
       error("Некорректная версия")},
  };
  for (const EnvelopeCase& c : cases) {
    EXPECT_EQ(outcome([&] { verify_signed_manifest(c.envelope, c.key, true); }), c.expected)
        << c.name;
  }
}

// The outcome of verifying a manifest that expires `offset` seconds from now. The document is
// built and verified within one second of the clock (repeated when the second changes), so the
// boundaries are exact.
std::string expiry_outcome(std::int64_t offset, bool check_expiry, bool absent = false) {
  for (;;) {
    const std::int64_t start = now_epoch();
    json document = test::manifest_document(kSchedule);
    document["expires_at"] = start + offset;
    if (absent) document.erase("expires_at");
    const std::string result = outcome([&] {
      verify_signed_manifest(test::envelope_from_json(document), test::dev_release_public(),
                             check_expiry);
    });
    if (now_epoch() == start) return result;
  }
}

TEST(SignedManifest, ExpiryMustLieAfterNowAndWithinOneDay) {
  struct Case {
    const char* name;
    std::int64_t offset;
    bool check;
    bool absent;
    std::string expected;
  };
  const Case cases[] = {
      {"expires now", 0, true, false, kExpired},
      {"expired an hour ago", -3600, true, false, kExpired},
      {"one second left", 1, true, false, kOk},
      {"exactly one day", 86400, true, false, kOk},
      {"one day and a second", 86401, true, false, kExpired},
      {"no expires_at", 0, true, true, kExpired},
      {"expired, not checked", -3600, false, false, kOk},
      {"too far ahead, not checked", 86401, false, false, kOk},
      {"no expires_at, not checked", 0, false, true, kOk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expiry_outcome(c.offset, c.check, c.absent), c.expected) << c.name;
  }
}

struct ManifestCase {
  const char* name;
  PackageSpec spec;
  std::function<void(json&)> change;
  std::string expected;
};

void run(const std::vector<ManifestCase>& cases) {
  for (const ManifestCase& c : cases) {
    json document = test::manifest_document(c.spec);
    if (c.change) c.change(document);
    EXPECT_EQ(outcome([&] { parse_manifest(document); }), c.expected) << c.name;
  }
}

// Sets member `key` of the document.
std::function<void(json&)> set(const std::string& key, json value) {
  return [=](json& d) { d[key] = value; };
}

// Sets member `key` of the entry of file `name`.
std::function<void(json&)> set_file(const std::string& name, const std::string& key, json value) {
  return [=](json& d) { d["files"][name][key] = value; };
}

std::function<void(json&)> add_file(const std::string& name, std::uint64_t size = 1) {
  return [=](json& d) { d["files"][name] = {{"sha256", sha256(name)}, {"size", size}}; };
}

std::function<void(json&)> remove_file(const std::string& name) {
  return [=](json& d) { d["files"].erase(name); };
}

TEST(ManifestDocument, KeysAndTypesAreReadStrictly) {
  std::vector<ManifestCase> cases;
  for (const char* key : {"schema", "component", "version", "kind", "channel", "platform", "arch",
                          "sha256", "size", "published_at", "files"}) {
    cases.push_back({key, kSchedule, [key](json& d) { d.erase(key); }, kFormat});
  }
  const std::string core = "halvarde-core.exe";
  const std::vector<ManifestCase> more = {
      {"schema as text", kSchedule, set("schema", "1"), kFormat},
      {"version as number", kSchedule, set("version", 1.2), kFormat},
      {"size negative", kSchedule, set("size", -1), kFormat},
      {"size fractional", kSchedule, set("size", 1.5), kFormat},
      {"size whole as float", kSchedule, set("size", 7.0), kOk},
      {"schema wraps to 1 as int", kSchedule, set("schema", 4294967297ull), kFormat},
      {"url as number", kSchedule, set("url", 5), kFormat},
      {"url null", kSchedule, set("url", nullptr), kFormat},
      {"expires_at as text", kSchedule, set("expires_at", "tomorrow"), kFormat},
      {"expires_at beyond 64 bits", kSchedule, set("expires_at", 1e30), kFormat},
      {"files as array", kSchedule, set("files", json::array()), kFormat},
      {"file entry not an object", kSchedule, set("files", {{core, 5}}), kFormat},
      {"file without size", kSchedule, [core](json& d) { d["files"][core].erase("size"); },
       kFormat},
      {"file digest as number", kSchedule, set_file(core, "sha256", 0), kFormat},
      {"file size as text", kSchedule, set_file(core, "size", "14"), kFormat},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  run(cases);
}

TEST(ManifestValidation, ContractVersionAndDateComeFirstInThisOrder) {
  run({
      {"schema 2", kSchedule, set("schema", 2), kContract},
      {"platform linux", kSchedule, set("platform", "linux"), kContract},
      {"channel beta", kSchedule, set("channel", "beta"), kContract},
      {"arch x64", kSchedule, set("arch", "x64"), kContract},
      {"uppercase digest", kSchedule, set("sha256", std::string(64, 'A')), kContract},
      {"63-digit digest", kSchedule, set("sha256", std::string(63, 'a')), kContract},
      {"size 0", kSchedule, set("size", 0), kContract},
      {"size 1073741825", kSchedule, set("size", 1073741825), kContract},
      {"size 1073741824", kSchedule, set("size", 1073741824), kOk},
      {"contract before version", {.version = "x"}, set("schema", 2), kContract},
      {"version with suffix", {.version = "1.2.3-beta"}, nullptr, error("Некорректная версия")},
      {"single number", {.version = "7"}, nullptr, error("Некорректная версия")},
      {"version before date",
       {.version = "v1.0", .published_at = "never"},
       nullptr,
       error("Некорректная версия")},
      {"date with a space",
       {.published_at = "2026-01-15 10:00:00Z"},
       nullptr,
       error("Неверная дата")},
      {"lower-case zone",
       {.published_at = "2026-01-15T10:00:00z"},
       nullptr,
       error("Неверный часовой пояс")},
      {"epoch",
       {.published_at = "1970-01-01T00:00:00Z"},
       nullptr,
       error("Не указана дата публикации")},
      {"epoch with an offset",
       {.published_at = "1970-01-01T03:00:00+03:00"},
       nullptr,
       error("Не указана дата публикации")},
      {"date before component",
       {.component = "plugin", .published_at = "1970-01-01T00:00:00Z"},
       nullptr,
       error("Не указана дата публикации")},
  });
}

TEST(ManifestValidation, ComponentAndKindMustMatch) {
  const std::string shell = error("Неверный пакет оболочки");
  const std::string component = error("Неверный компонент пакета");
  run({
      {"payload", kPayload, nullptr, kOk},
      {"runtime", kRuntime, nullptr, kOk},
      {"updater", kUpdater, nullptr, kOk},
      {"schedule", kSchedule, nullptr, kOk},
      {"calendar arm64", kCalendarArm, nullptr, kOk},
      {"updater with four numbers",
       {.component = "updater", .kind = "updater", .version = "1.2.3.4"},
       nullptr,
       kOk},
      {"shell 1.2",
       {.component = "shell", .kind = "shell-payload", .version = "1.2"},
       nullptr,
       shell},
      {"shell 1.2.3.4",
       {.component = "shell", .kind = "shell-runtime", .version = "1.2.3.4"},
       nullptr,
       shell},
      {"shell of kind core", kPayload, set("kind", "core"), shell},
      {"calendar of kind updater", kCalendarArm, set("kind", "updater"), component},
      {"schedule of kind shell-payload", kSchedule, set("kind", "shell-payload"), component},
      {"updater of kind core", kUpdater, set("kind", "core"), error("Неверный тип обновлятора")},
      {"unknown component", kSchedule, set("component", "plugin"), component},
      {"component before file count", kSchedule,
       [](json& d) {
         d["component"] = "Shell";
         d["files"] = json::object();
       },
       component},
  });
}

TEST(ManifestValidation, FilesAreCountedBoundedAndCheckedForWindowsNameClashes) {
  const std::string count = error("Недопустимое число файлов");
  const auto many_assets = [](std::size_t total) {
    return [total](json& d) {
      for (std::size_t i = d["files"].size(); i < total; ++i) {
        d["files"]["resources/app/assets/" + std::to_string(i) + ".css"] = {
            {"sha256", std::string(64, 'a')}, {"size", 1}};
      }
    };
  };
  const auto payload_sizes = [](std::uint64_t main_size) {
    return [main_size](json& d) {
      for (auto& [name, info] : d["files"].items())
        info["size"] = name == "main.js" ? main_size : 1;
    };
  };
  run({
      {"no files", kSchedule, set("files", json::object()), count},
      {"10000 files", kRuntime, many_assets(10000), kOk},
      {"10001 files", kRuntime, many_assets(10001), count},
      {"name with ..", kPayload, add_file("../main.js"), kUnsafeFile},
      {"uppercase file digest", kSchedule,
       set_file("halvarde-core.exe", "sha256", std::string(64, 'F')), kUnsafeFile},
      {"file of 2147483649 bytes", kSchedule, set_file("halvarde-core.exe", "size", 2147483649ull),
       kUnsafeFile},
      {"2147483648 bytes in total", kPayload, payload_sizes(2147483644), kOk},
      {"one byte more in total", kPayload, payload_sizes(2147483645), kUnsafeFile},
      {"App.js and app.js", kRuntime,
       [](json& d) {
         add_file("resources/app/assets/App.js")(d);
         add_file("resources/app/assets/app.js")(d);
       },
       error("Конфликт имён файлов Windows")},
      {"updater name in two cases", kUpdater, add_file("lumaretupdater.exe"),
       error("Конфликт имён файлов Windows")},
      {"Cyrillic names in two cases", kRuntime,
       [](json& d) {
         add_file("locales/Я.pak")(d);
         add_file("locales/я.pak")(d);
       },
       error("Конфликт имён файлов Windows")},
      {"Greek directories in two cases", kRuntime,
       [](json& d) {
         add_file("resources/app/assets/ΣΟΦΊΑ/a.js")(d);
         add_file("resources/app/assets/σοφία/a.js")(d);
       },
       error("Конфликт имён файлов Windows")},
      {"Latin letters with accents in two cases", kRuntime,
       [](json& d) {
         add_file("locales/ÉTÉ.pak")(d);
         add_file("locales/été.pak")(d);
       },
       error("Конфликт имён файлов Windows")},
      // Files and the directories above them share one set of names.
      {"a file beside a directory of its folded name", kRuntime,
       [](json& d) {
         add_file("resources/app/assets/App/x.js")(d);
         add_file("resources/app/assets/app")(d);
       },
       error("Конфликт имён файлов Windows")},
      {"a file beside a directory of its own name", kRuntime,
       [](json& d) {
         add_file("resources/app/assets/app")(d);
         add_file("resources/app/assets/app/x.js")(d);
       },
       error("Конфликт имён файлов Windows")},
      {"one directory in two spellings", kRuntime,
       [](json& d) {
         add_file("resources/app/assets/ΣΟΦΊΑ/a.js")(d);
         add_file("resources/app/assets/σοφία/b.js")(d);
       },
       error("Конфликт имён файлов Windows")},
      {"two files in one directory", kRuntime,
       [](json& d) {
         add_file("resources/app/assets/App/a.js")(d);
         add_file("resources/app/assets/App/b.js")(d);
       },
       kOk},
      // NTFS's upcase table, where it differs from simple case folding.
      {"dotless ı beside I", kRuntime,
       [](json& d) {
         add_file("locales/I.pak")(d);
         add_file("locales/ı.pak")(d);
       },
       error("Конфликт имён файлов Windows")},
      {"dotless ı beside i", kRuntime,
       [](json& d) {
         add_file("locales/i.pak")(d);
         add_file("locales/ı.pak")(d);
       },
       error("Конфликт имён файлов Windows")},
      {"dotted İ beside i", kRuntime,
       [](json& d) {
         add_file("locales/İ.pak")(d);
         add_file("locales/i.pak")(d);
       },
       kOk},
      {"Kelvin sign beside k, kept apart by NTFS only", kRuntime,
       [](json& d) {
         add_file("locales/\u212a.pak")(d);
         add_file("locales/k.pak")(d);
       },
       error("Конфликт имён файлов Windows")},
      {"short alias beside its long name", kRuntime, [](json& d) { add_file("LUMARE~1.EXE")(d); },
       kUnsafeFile},
      {"device name with a space before the extension", kRuntime, add_file("locales/nul .pak"),
       kUnsafeFile},
      {"different Cyrillic names", kRuntime,
       [](json& d) {
         add_file("locales/Я.pak")(d);
         add_file("locales/Ю.pak")(d);
       },
       kOk},
  });
}

TEST(ManifestValidation, EachKindAllowsOnlyItsOwnFiles) {
  const std::string updater = error("Неверный состав обновлятора");
  const std::string core = error("Лишний файл ядра");
  run({
      {"updater of size 0", kUpdater, set_file("LumaretUpdater.exe", "size", 0), updater},
      {"updater with a second file", kUpdater, add_file("readme.txt"), updater},
      {"updater file renamed", kUpdater,
       [](json& d) {
         d["files"] = {{"Updater.exe", d["files"]["LumaretUpdater.exe"]}};
       },
       updater},
      {"calendar arm64 named for amd64", kCalendarArm,
       [](json& d) {
         d["files"] = {{"lumaret-calendar-core-windows-amd64.exe",
                        d["files"]["lumaret-calendar-core-windows-arm64.exe"]}};
       },
       core},
      {"schedule with a second file", kSchedule, add_file("helper.dll"), core},
      {"schedule named as calendar",
       {.files = {{"lumaret-calendar-core-windows-amd64.exe", "x"}}},
       nullptr,
       core},
      {"core of size 0", {.files = {{"halvarde-core.exe", ""}}}, nullptr, kOk},
      {"payload with an extra file", kPayload, add_file("extra.js"), error("Лишний файл оболочки")},
      {"payload in runtime layout", kPayload, add_file("resources/app/main.js"),
       error("Лишний файл оболочки")},
      {"runtime with readme.md", kRuntime, add_file("readme.md"), error("Лишний файл runtime")},
      {"runtime with a top-level main.js", kRuntime, add_file("main.js"),
       error("Лишний файл runtime")},
      {"runtime with the install binding", kRuntime, add_file("lumaret-install.json"),
       error("Лишний файл runtime")},
      {"runtime with more runtime files", kRuntime,
       [](json& d) {
         for (const char* name :
              {"version", "ffmpeg.dll", "LICENSES.chromium.html", "locales/en-US.pak"}) {
           add_file(name)(d);
         }
       },
       kOk},
  });
}

TEST(ManifestValidation, ShellPackagesMustBeComplete) {
  const std::string shell = error("Неполный комплект оболочки");
  const std::string runtime = error("Неполный Electron runtime");
  run({
      {"payload without package.json", kPayload, remove_file("package.json"), shell},
      {"payload with an empty package.json", kPayload, set_file("package.json", "size", 0), shell},
      {"payload without main.js", kPayload, remove_file("main.js"), shell},
      {"runtime without preload.cjs", kRuntime, remove_file("resources/app/preload.cjs"), shell},
      {"runtime with an empty main.js", kRuntime, set_file("resources/app/main.js", "size", 0),
       shell},
      {"runtime without locales", kRuntime, remove_file("locales/ru.pak"), runtime},
      {"runtime without assets", kRuntime, remove_file("resources/app/assets/app.css"), runtime},
      {"runtime without icudtl.dat", kRuntime, remove_file("icudtl.dat"), runtime},
      {"runtime without Lumaret.exe", kRuntime, remove_file("Lumaret.exe"), runtime},
      {"runtime without v8_context_snapshot.bin", kRuntime, remove_file("v8_context_snapshot.bin"),
       runtime},
      {"runtime with an empty resources.pak", kRuntime, set_file("resources.pak", "size", 0), kOk},
      {"start-up set before runtime set", kRuntime,
       [](json& d) {
         remove_file("locales/ru.pak")(d);
         remove_file("resources/app/package.json")(d);
       },
       shell},
  });
}

}  // namespace
}  // namespace lumaret
