#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/extract.h"
#include "core/manifest.h"
#include "core/text.h"
#include "publish/package.h"
#include "publish/release_key.h"
#include "support/expect_error.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::TempDir;

TEST(Publish, FolderBecomesAPackageThatExtractsAgainstItsManifest) {
  TempDir dir;
  const std::map<std::string, std::string> content = {
      {"halvarde-core.exe", "MZ core"},
      {"docs/readme.txt", ""},
      {"docs/локали/ru.json", "{\"ключ\":\"значение\"}"},
  };
  for (const auto& [name, text] : content) dir.write(fs::path("folder") / fs::u8path(name), text);

  publish::PackageSpec spec;
  spec.component = "schedule";
  spec.kind = "core";
  spec.version = "3.1.0";
  spec.files = publish::read_folder(dir / "folder");
  EXPECT_EQ(spec.files, content);
  const publish::Package package = publish::make_package(spec);
  EXPECT_EQ(package.sha256(), sha256(package.zip));
  EXPECT_EQ(package.manifest.at("url"), "/api/v1/setup/files/" + package.sha256() + ".zip");
  EXPECT_EQ(package.manifest.at("files").at("docs/локали/ru.json"),
            nlohmann::json({{"sha256", sha256(content.at("docs/локали/ru.json"))},
                            {"size", content.at("docs/локали/ru.json").size()}}));

  // The ZIP extracts exactly against what the document says of it (a core package may hold one
  // file only, so the document is read without the component rules here).
  Manifest manifest;
  manifest.sha256 = package.sha256();
  manifest.size = package.manifest.at("size");
  for (const auto& [name, info] : package.manifest.at("files").items()) {
    manifest.files[name] = FileInfo{info.at("sha256"), info.at("size")};
  }
  const fs::path zip = dir.write("package.zip", package.zip);
  extract_zip(zip, dir / "out", manifest);
  for (const auto& [name, text] : content) {
    EXPECT_EQ(test::read_text(dir / "out" / fs::u8path(name)), text) << name;
  }
}

TEST(Publish, FolderWithALinkIsRefused) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  TempDir dir;
  dir.write("folder/a.txt", "a");
  fs::create_symlink(dir / "folder/a.txt", dir / "folder/b.txt");
  EXPECT_EQ(error_of([&] { publish::read_folder(dir / "folder"); }),
            "Ссылка/reparse point в пути запрещена");
}

TEST(Publish, GeneratedKeysRoundTripAndTheDevelopmentKeyIsTheTestTrustKey) {
  const publish::KeyPair first = publish::generate_release_key();
  const publish::KeyPair second = publish::generate_release_key();
  EXPECT_NE(first.public_key, second.public_key);
  ASSERT_EQ(first.public_key.size(), 43u);
  const std::vector<unsigned char> seed = publish::release_seed_from_pem(first.private_pem);
  EXPECT_EQ(base64url_encode(ed25519_public(seed)), first.public_key);
  EXPECT_EQ(publish::release_key_pem(seed), first.private_pem);

  const std::vector<unsigned char> dev = publish::load_release_seed(
      fs::path(LUMARET_TEST_SOURCE_DIR) / "tools/devkeys/release-dev.pem");
  EXPECT_EQ(base64url_encode(ed25519_public(dev)), LUMARET_TEST_TRUST_KEY);

  const std::string envelope = publish::sign_envelope("{}", seed);
  const std::size_t dot = envelope.find('.');
  EXPECT_TRUE(ed25519_verify(base64url_decode(first.public_key), {'{', '}'},
                             base64url_decode(envelope.substr(dot + 1))));

  for (const std::string& pem : {std::string(""), std::string("-----BEGIN PRIVATE KEY-----\n"),
                                 first.private_pem.substr(0, first.private_pem.size() / 2)}) {
    EXPECT_EQ(error_of([&] { publish::release_seed_from_pem(pem); }), "Неверный ключ выпуска")
        << pem;
  }
}

}  // namespace
}  // namespace lumaret
