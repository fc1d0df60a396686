/*
 * Converts text between UTF-8, UTF-16 and paths, folds case, and turns bytes into hex, base64url
 * and SHA-256 with OpenSSL's help. Incoming UTF-8 goes through one strict decoder: widen drives
 * it, and both path helpers call widen for its checks. Lengths are limited before they are cast to
 * the int that OpenSSL expects, and results of OpenSSL calls are checked before their output is
 * returned.
 */
#include "core/text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "core/errors.h"
#include "platform/path_text.h"

namespace lumaret {
namespace {

// The largest 32-bit int; a longer length would not survive the cast to int in the OpenSSL calls.
constexpr std::size_t kMaxBuffer = 2147483647;
constexpr std::size_t kMaxEncoded = 33554432;

struct Folding {
  char16_t from;
  char16_t to;
};

constexpr Folding kFoldings[] = {
#include "core/case_folding_table.inc"
};
// fold_case searches the table by halving, which misses entries when the order is broken, so an
// unsorted table stops the build.
static_assert(std::is_sorted(std::begin(kFoldings), std::end(kFoldings),
                             [](Folding a, Folding b) { return a.from < b.from; }));

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at `i`, advancing `i`; false for anything a strict decoder
// refuses (overlong forms, surrogates, values above U+10FFFF, truncated sequences).
bool decode_utf8(const std::string& text, std::size_t& i, char32_t& out) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // The caller must pass i below text.size(). When the function returns false, i and out are
  // unchanged.
  const unsigned char lead = at(i);
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80, and is refused
  // as overlong.
  char32_t minimum = 0;
  if (lead < 0x80) {
    out = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  // Must precede the loop, which reads the following bytes without a bounds check.
  if (i + length > text.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    if (!continuation(at(i + k))) return false;
    // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (at(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  i += length;
  return true;
}

// Does not check its argument; narrow passes only values that are neither lone surrogates nor
// above U+10FFFF. U+0416 becomes D0 96.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string sha256_of(const void* data, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    throw Error("SHA-256 недоступен");
  }
  return hex(digest, length);
}

std::string encode(const unsigned char* data, std::size_t size) {
  if (size > kMaxBuffer) throw Error("Большой буфер");
  if (size == 0) return {};
  // Four characters for every started group of three bytes: 4 bytes give 8 characters, 6 once the
  // padding is removed. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
  // terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

bool base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::u16string widen(const std::string& text) {
  std::u16string out;
  // Enough for the whole result, as no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    if (!decode_utf8(text, i, c)) throw Error("Неверная строка UTF-8");
    if (c >= 0x10000) {
      // The remaining 20 bits are split into two halves of ten. U+1F600 leaves 0xF600, which gives
      // D83D and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string narrow(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The length test comes first, so a high surrogate at the very end is refused without
      // reading past the text.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        throw Error("Неверная строка UTF-16");
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // Skips the low surrogate just consumed; otherwise the next pass would refuse it as
      // unpaired.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      throw Error("Неверная строка UTF-16");
    }
    append_utf8(out, c);
  }
  return out;
}

std::string path_utf8(const std::filesystem::path& path) {
  const std::optional<std::string> text = platform::path_text(path);
  if (!text) throw Error("Неверная строка UTF-16");
  // The round trip returns the same text and is made for widen's check, which throws on invalid
  // UTF-8.
  return narrow(widen(*text));
}

std::filesystem::path p8(const std::string& text) {
  widen(text);  // strict validation
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::u16string fold_case(std::u16string text) {
  for (char16_t& c : text) {
    // Finds the first entry not below the unit, which may belong to another unit, hence the
    // equality test. One unit maps to one unit, so the length never changes.
    const auto* found = std::lower_bound(std::begin(kFoldings), std::end(kFoldings), c,
                                         [](Folding f, char16_t unit) { return f.from < unit; });
    if (found != std::end(kFoldings) && found->from == c) c = found->to;
  }
  return text;
}

std::vector<unsigned char> random_bytes(std::size_t n) {
  if (n > kMaxBuffer) throw Error("Слишком большой буфер");
  std::vector<unsigned char> out(n);
  if (n == 0) return out;
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    throw Error("Ошибка криптографического генератора");
  }
  return out;
}

std::string random_hex(std::size_t n) {
  const auto bytes = random_bytes(n);
  return hex(bytes.data(), bytes.size());
}

std::string base64url_encode(const std::vector<unsigned char>& bytes) {
  return encode(bytes.data(), bytes.size());
}

std::string base64url_encode(const std::string& bytes) {
  return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::vector<unsigned char> base64url_decode(std::string text) {
  if (text.size() > kMaxEncoded) throw Error("Слишком длинная кодировка");
  if (text.empty()) return {};
  for (char c : text) {
    // Has to run before the translation below, after which a '+' in the input could not be told
    // from a '-'. It also refuses '=' padding.
    if (!base64url_char(c)) throw Error("Неверный base64url");
  }
  // One leftover character carries six bits, too few for a byte; two or three leftovers give one
  // or two bytes.
  if (text.size() % 4 == 1) throw Error("Неверная длина base64url");
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // EVP_DecodeBlock counts padding as zero bytes, so it is subtracted afterwards: 6 characters are
  // padded to 8, decode to 6 bytes and are cut to 4.
  std::size_t padding = 0;
  while (text.size() % 4 != 0) {
    text.push_back('=');
    ++padding;
  }
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int decoded =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (decoded < 0) throw Error("Неверный base64url");
  out.resize(static_cast<std::size_t>(decoded) - padding);
  return out;
}

std::string sha256(const std::vector<unsigned char>& bytes) {
  return sha256_of(bytes.data(), bytes.size());
}

std::string sha256(const std::string& bytes) { return sha256_of(bytes.data(), bytes.size()); }

bool valid_digest(const std::string& text) {
  // Uppercase is refused below, matching what hex writes, so equal digests are equal strings.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

}  // namespace lumaret
