// The development portal's start: it listens again at once on a port whose last connection has
// just closed, never on a port another listener holds, and says why it did not start.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portal/dev_portal.h"
#include "reliability/loopback_socket.h"
#include "support/platform/temp_dir.h"
#include "support/portal/portal_fixture.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using devportal::Portal;
using devportal::StartError;

// A connection to the portal that the portal closes first (it is not TLS), so that its side of
// the connection waits in TIME-WAIT on the portal's port.
void connection_closed_by(const Portal& portal) {
  const test::Socket client = test::loopback_socket(portal.port(), false);
  const bool sent = test::send_all(client, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const bool closed = sent && test::wait_for_close(client);
  test::close_socket(client);
  ASSERT_TRUE(sent) << "the request did not reach the portal";
  ASSERT_TRUE(closed) << "the portal did not close the connection";
}

TEST(PortalStart, ListensAgainAtOnceButNeverBesideAnotherListener) {
  test::TempDir dir;
  devportal::Options options = test::dev_portal_options(dir.path() / "store");
  int port = 0;
  {
    const Portal first(options);
    port = first.port();
    connection_closed_by(first);
  }
  options.port = port;
  const Portal second(options);  // right after the first portal and its connection closed
  EXPECT_EQ(second.port(), port);
  connection_closed_by(second);

  try {
    const Portal third(options);
    FAIL() << "a second portal listens on port " << port;
  } catch (const StartError& error) {
    EXPECT_EQ(error.cause(), StartError::Cause::port_taken);
    EXPECT_EQ(std::string(error.what()), "Не удалось запустить портал разработки: порт " +
                                             std::to_string(port) +
                                             " на 127.0.0.1 занят другой программой");
  }
  // Nor does a plain listener of another program get the port.
  EXPECT_ANY_THROW(test::close_socket(test::loopback_socket(port, true)));
}

TEST(PortalStart, SaysWhichPartCannotBeUsed) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "a-file-parent");
  std::ofstream(dir.path() / "a-file-parent" / "file") << "not a folder";
  struct Case {
    std::string label;
    void (*spoil)(devportal::Options&, const fs::path&);
    StartError::Cause cause;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"no certificate",
       [](devportal::Options& o, const fs::path& d) { o.certificate = d / "missing.pem"; },
       StartError::Cause::certificate, "Не удалось запустить портал разработки: сертификат"},
      {"no TLS key",
       [](devportal::Options& o, const fs::path& d) { o.private_key = d / "missing.key"; },
       StartError::Cause::certificate, "Не удалось запустить портал разработки: сертификат"},
      {"no release key",
       [](devportal::Options& o, const fs::path& d) { o.release_key = d / "missing.pem"; },
       StartError::Cause::release_key, "Не удалось запустить портал разработки: ключ выпуска"},
      {"a store below a file",
       [](devportal::Options& o, const fs::path& d) {
         o.store = d / "a-file-parent" / "file" / "s";
       },
       StartError::Cause::store, "Не удалось запустить портал разработки: хранилище"}};
  for (const Case& c : cases) {
    devportal::Options options = test::dev_portal_options(dir.path() / "store");
    c.spoil(options, dir.path());
    try {
      const Portal portal(options);
      ADD_FAILURE() << c.label << ": the portal started";
    } catch (const StartError& error) {
      EXPECT_EQ(error.cause(), c.cause) << c.label;
      EXPECT_TRUE(std::string(error.what()).starts_with(c.message_start))
          << c.label << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace lumaret
