// read_session of any session files. The first input byte picks what the rest of the input
// becomes (modulo 4): 0 the plain "portal-state.json"; 1 the document of a sealed session,
// sealed here under a fixed key so that decryption succeeds; 2 the "portal-state.key" beside
// a fixed sealed document; 3 the sealed "portal-state.enc" itself beside a fixed key. Only the
// documented failures may come out, and an accepted session holds a device key pair that
// belongs together, the bytes it was read from, and writes back in its own form to a file that
// reads as the same document.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/crypto.h"
#include "core/text.h"
#include "fuzz/fuzz_support.h"
#include "portal/session.h"

using namespace lumaret;
using namespace lumaret::fuzz;
namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> bytes_of(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

std::vector<unsigned char> fixed_bytes(unsigned char first) {
  std::vector<unsigned char> bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

const std::vector<unsigned char>& file_key() {
  static const std::vector<unsigned char> key = fixed_bytes(1);
  return key;
}

std::vector<unsigned char> aad() { return bytes_of("halvarde-portal-state-v1"); }

// A valid session document with a fixed device key.
std::string fixed_document() {
  const auto seed = fixed_bytes(101);
  auto private_key = seed;
  const auto public_key = ed25519_public(seed);
  private_key.insert(private_key.end(), public_key.begin(), public_key.end());
  return nlohmann::json{{"access_expires_at", "2030-01-01T00:00:00Z"},
                        {"access_token", "a"},
                        {"device_private_key", base64url_encode(private_key)},
                        {"device_public_key", base64url_encode(public_key)}}
      .dump();
}

std::string seal(const std::string& document) {
  const auto sealed = aes_gcm_encrypt(bytes_of(document), file_key(), aad());
  return std::string(sealed.begin(), sealed.end());
}

// Lays out the account directory for one input and returns it.
fs::path account_for(const std::string& input) {
  const fs::path dir = scratch() / "account";
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (input.empty()) return dir;
  const std::string rest = input.substr(1);
  const std::string key_text = base64url_encode(file_key());
  switch (static_cast<unsigned char>(input[0]) % 4) {
    case 0:
      write_bytes(dir / "portal-state.json", rest);
      break;
    case 1:
      write_bytes(dir / "portal-state.enc", seal(rest));
      write_bytes(dir / "portal-state.key", key_text);
      break;
    case 2:
      write_bytes(dir / "portal-state.enc", seal(fixed_document()));
      write_bytes(dir / "portal-state.key", rest);
      break;
    default:
      write_bytes(dir / "portal-state.enc", rest);
      write_bytes(dir / "portal-state.key", key_text);
  }
  return dir;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dir = account_for(text_of(data, size));
  Session session;
  if (!completes(kError | kJson, [&] { session = read_session(dir); })) return 0;
  require(session.document.is_object(), "accepted a document that is not an object");
  require(session.device_seed.size() == 32, "accepted a seed that is not 32 bytes");
  require(base64url_decode(value(session.document, "device_public_key")) ==
              ed25519_public(session.device_seed),
          "accepted a public key its seed does not derive");
  require(bytes_of(file_text(session.path)) == session.raw, "raw is not the file's bytes");
  require(session.key.empty() == (session.path.filename() == "portal-state.json"),
          "key held for the wrong form");

  std::vector<unsigned char> rewritten;
  require(completes(0, [&] { rewritten = session_file_bytes(session, session.document); }),
          "an accepted session cannot be written back");
  write_bytes(session.path, std::string(rewritten.begin(), rewritten.end()));
  Session again;
  require(completes(0, [&] { again = read_session(dir); }), "a rewritten session does not read");
  require(again.document == session.document, "rewriting changed the document");
  return 0;
}
