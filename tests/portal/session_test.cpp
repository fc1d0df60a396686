#include "portal/session.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/text.h"
#include "core/versions.h"
#include "support/expect_error.h"
#include "support/makers/session_maker.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

using test::error_of;
using test::SessionSpec;
using test::TempDir;

std::vector<unsigned char> bytes_of(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

class SessionTest : public testing::Test {
 protected:
  std::filesystem::path account() const { return test::account_dir(dir.path()); }
  std::string private_key_with_public_half(const std::vector<unsigned char>& half) const {
    std::vector<unsigned char> key = spec.device.seed;
    key.insert(key.end(), half.begin(), half.end());
    return base64url_encode(key);
  }

  TempDir dir;
  SessionSpec spec;
};

TEST_F(SessionTest, PlainSessionIsLoadedWithEveryMember) {
  spec.access_expires_at = parse_rfc3339("2031-02-03T04:05:06Z");
  auto document = test::session_document(spec);
  document["extra"] = {{"kept", true}};
  const auto path = test::write_plain_session(dir.path(), document);

  const Session session = read_session(account());

  EXPECT_EQ(session.path, path);
  EXPECT_EQ(session.raw, bytes_of(test::read_text(path)));
  EXPECT_TRUE(session.key.empty());
  EXPECT_EQ(session.document, document);
  EXPECT_EQ(session.portal_url, spec.portal_url);
  EXPECT_EQ(session.access_token, spec.access_token);
  EXPECT_EQ(session.device_id, spec.device_id);
  EXPECT_EQ(session.fingerprint, spec.fingerprint);
  EXPECT_EQ(session.email, spec.email);
  EXPECT_EQ(session.device_seed, spec.device.seed);
  EXPECT_EQ(session.access_expires_at, parse_rfc3339("2031-02-03T04:05:06Z"));
}

TEST_F(SessionTest, SealedSessionIsOpenedWithItsKey) {
  const auto document = test::session_document(spec);
  const auto key = test::write_sealed_session(dir.path(), document);

  const Session session = read_session(account());

  EXPECT_EQ(session.path, account() / "portal-state.enc");
  EXPECT_EQ(session.raw, bytes_of(test::read_text(account() / "portal-state.enc")));
  EXPECT_EQ(session.key, key);
  EXPECT_EQ(session.document, document);
  EXPECT_EQ(session.device_seed, spec.device.seed);
}

TEST_F(SessionTest, PlainSessionWinsAndSealedFilesAreNotRead) {
  // Files that would fail if they were read: garbage sealed bytes and a key that is no key.
  dir.write("account/portal-state.enc", "not sealed");
  dir.write("account/portal-state.key", "!!!\n");
  test::write_plain_session(dir.path(), test::session_document(spec));

  const Session session = read_session(account());

  EXPECT_EQ(session.path, account() / "portal-state.json");
  EXPECT_TRUE(session.key.empty());
}

// Members that are missing or of another type read as empty text; nothing fails for them.
TEST_F(SessionTest, OptionalMembersReadAsEmpty) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    std::function<void(const Session&)> check;
  };
  const std::vector<Case> cases = {
      {"user is a string", [](auto& d) { d["user"] = "someone"; },
       [](const Session& s) { EXPECT_EQ(s.email, ""); }},
      {"no user", [](auto& d) { d.erase("user"); },
       [](const Session& s) { EXPECT_EQ(s.email, ""); }},
      {"email is a number", [](auto& d) { d["user"]["email"] = 7; },
       [](const Session& s) { EXPECT_EQ(s.email, ""); }},
      {"no access expiry", [](auto& d) { d.erase("access_expires_at"); },
       [](const Session& s) { EXPECT_EQ(s.access_expires_at, 0); }},
      {"empty access expiry", [](auto& d) { d["access_expires_at"] = ""; },
       [](const Session& s) { EXPECT_EQ(s.access_expires_at, 0); }},
      {"token is a number", [](auto& d) { d["access_token"] = 12; },
       [](const Session& s) { EXPECT_EQ(s.access_token, ""); }},
      {"no device id", [](auto& d) { d.erase("device_id"); },
       [](const Session& s) { EXPECT_EQ(s.device_id, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = test::session_document(spec);
    c.change(document);
    test::write_plain_session(dir.path(), document);
    c.check(read_session(account()));
  }
}

TEST_F(SessionTest, BadSessionsFailWithTheirMessages) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  const auto other_key = test::make_device_key();
  struct Case {
    const char* name;
    std::function<void()> prepare;  // writes the files of the case into a fresh account folder
    std::string message;
  };
  auto plain = [&](std::function<void(nlohmann::json&)> change) {
    return [this, change] {
      auto document = test::session_document(spec);
      change(document);
      test::write_plain_session(dir.path(), document);
    };
  };
  auto sealed_then = [&](std::function<void()> damage) {
    return [this, damage] {
      test::write_sealed_session(dir.path(), test::session_document(spec));
      damage();
    };
  };
  const std::string key_path = path_utf8(account() / "portal-state.key");
  const std::vector<Case> cases = {
      {"no session files", [] {}, "Нужен вход: сессия Люмарет не найдена"},
      {"sealed without key file",
       sealed_then([this] { std::filesystem::remove(account() / "portal-state.key"); }),
       "Ожидался обычный файл: " + key_path},
      {"key file with a line break", sealed_then([this] {
         dir.write("account/portal-state.key",
                   test::read_text(account() / "portal-state.key") + "\n");
       }),
       "Неверный base64url"},
      {"key of 31 bytes", sealed_then([this] {
         dir.write("account/portal-state.key", base64url_encode(random_bytes(31)));
       }),
       "Неверный файл ключа сессии"},
      {"another key", sealed_then([this] {
         dir.write("account/portal-state.key", base64url_encode(random_bytes(32)));
       }),
       "Сессия не прошла проверку AES-GCM"},
      {"sealed file of 27 bytes",
       sealed_then([this] { dir.write("account/portal-state.enc", std::string(27, 'x')); }),
       "Неверный зашифрованный файл сессии"},
      {"sealed under other additional data", sealed_then([this] {
         const auto key = base64url_decode(test::read_text(account() / "portal-state.key"));
         const auto sealed =
             aes_gcm_encrypt(bytes_of(test::session_document(spec).dump()), key, bytes_of("other"));
         dir.write("account/portal-state.enc", std::string(sealed.begin(), sealed.end()));
       }),
       "Сессия не прошла проверку AES-GCM"},
      {"session file is a link",
       [this] {
         const auto target = test::write_plain_session(dir.path(), test::session_document(spec));
         std::filesystem::rename(target, account() / "elsewhere.json");
         std::filesystem::create_symlink("elsewhere.json", target);
       },
       "Ссылка/reparse point в пути запрещена"},
      {"document is an array",
       [this] {
         test::write_plain_session(dir.path(), nlohmann::json::array({1, 2}));
       },
       "Некорректное содержимое сессии"},
      {"document is a string", [this] { test::write_plain_session(dir.path(), "text"); },
       "Некорректное содержимое сессии"},
      {"bad access expiry", plain([](auto& d) { d["access_expires_at"] = "tomorrow"; }),
       "Неверная дата"},
      {"private key not base64url", plain([](auto& d) { d["device_private_key"] = "a+b"; }),
       "Неверный base64url"},
      {"private key of 63 bytes",
       plain([](auto& d) { d["device_private_key"] = base64url_encode(random_bytes(63)); }),
       "Сессия содержит неверный ключ устройства"},
      {"no public key", plain([](auto& d) { d.erase("device_public_key"); }),
       "Сессия содержит неверный ключ устройства"},
      {"no private key", plain([](auto& d) { d.erase("device_private_key"); }),
       "Сессия содержит неверный ключ устройства"},
      {"second half differs though the seed derives the public key", plain([&](auto& d) {
         d["device_private_key"] = private_key_with_public_half(other_key.public_key);
       }),
       "Ключи устройства не совпадают"},
      {"public key of another seed in both places", plain([&](auto& d) {
         d["device_private_key"] = private_key_with_public_half(other_key.public_key);
         d["device_public_key"] = base64url_encode(other_key.public_key);
       }),
       "Ключи устройства не совпадают"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(account());
    c.prepare();
    EXPECT_EQ(error_of([&] { read_session(account()); }), c.message);
  }
}

TEST_F(SessionTest, TextThatIsNotJsonOrNestsTooDeeplyRaisesTheParseError) {
  for (const std::string& text :
       {std::string("{\"portal_url\":"), std::string(100, '[') + std::string(100, ']')}) {
    dir.write("account/portal-state.json", text);
    EXPECT_THROW(read_session(account()), nlohmann::json::parse_error) << text.substr(0, 20);
  }
}

TEST(SessionValue, ReadsOnlyStringMembersOfObjects) {
  const nlohmann::json object = {{"s", "text"}, {"n", 1}, {"o", {{"s", "inner"}}}, {"e", ""}};
  struct Case {
    nlohmann::json value;
    std::string key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {object, "s", "text"},
      {object, "n", ""},
      {object, "o", ""},
      {object, "missing", ""},
      {object, "e", ""},
      {nlohmann::json::array({"s"}), "s", ""},
      {nlohmann::json("s"), "s", ""},
      {nlohmann::json(), "s", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value(c.value, c.key), c.expected) << c.value.dump() << " key " << c.key;
  }
}

}  // namespace
}  // namespace lumaret
