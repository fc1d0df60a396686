/*
 * Holds the text helpers to exact results: conversion between UTF-8 and UTF-16, lower-casing and
 * case folding, random bytes, hex, base64url and SHA-256, then a diagnostic exception type and the
 * suffix for system error numbers. Most tests walk a table of inputs and expected outputs. A
 * refusal is checked by its full message, so rewording a message or reordering the checks behind
 * it shows up here.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/last_error.h"
#include "support/expect_error.h"

namespace lumaret {
namespace {

using test::error_of;

// Makes a byte string fit for a failure message even when it is not valid UTF-8: 0xFF becomes the
// four characters \xff. The loop variable is unsigned so that bytes from 0x80 up do not compare as
// negative numbers.
std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x" + hex(&c, 1);
    }
  }
  return out;
}

TEST(TextTest, WidenAndNarrowRoundTripValidText) {
  // The pair for U+1F600 comes from 0x1F600 - 0x10000 = 0xF600: its upper ten bits, 0x3D, give
  // D83D and its lower ten, 0x200, give DE00.
  const std::vector<std::pair<std::string, std::u16string>> cases = {
      {"", u""},
      {"abc", u"abc"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", u"\u041F\u0440\u0438"},  // Cyrillic, two bytes each
      {"\xE2\x82\xAC", u"\u20AC"},                          // three bytes
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},                // four bytes, a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},                // U+10FFFF, the last code point
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(widen(utf8), utf16) << printable(utf8);
    EXPECT_EQ(narrow(utf16), utf8) << printable(utf8);
  }
}

// A decoder that merely collects payload bits would accept the overlong forms: E0 80 AF adds up to
// 0x2F, a plain slash. Refusing them leaves each text a single byte spelling.
TEST(TextTest, WidenRefusesEveryInvalidSequence) {
  const std::vector<std::string> cases = {
      "\xFF",              // never valid
      "a\x80",             // lone continuation byte
      "\xD0",              // truncated two-byte sequence
      "\xE2\x82",          // truncated three-byte sequence
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong two-byte form
      "\xE0\x80\xAF",      // overlong three-byte form
      "\xF0\x80\x80\xAF",  // overlong four-byte form
      "\xED\xA0\x80",      // high surrogate D800 encoded
      "\xED\xBF\xBF",      // low surrogate DFFF encoded
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xD0\x41",  // lead byte followed by ASCII
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(error_of([&] { widen(text); }), "Неверная строка UTF-8") << printable(text);
  }
}

TEST(TextTest, NarrowRefusesUnpairedSurrogates) {
  // The literal with "b" is split because a hex escape takes every hex digit that follows it. In
  // the last case the first D83D is the unpaired one, since another high surrogate follows it; the
  // valid pair after it does not save the string.
  const std::vector<std::u16string> cases = {
      u"\xD800",
      u"\xDC00",
      u"a\xD800"
      u"b",
      u"\xDE00\xD83D",
      u"\xD83D\xD83D\xDE00",
  };
  // The message shows the first unit as a number because these strings cannot be narrowed for
  // printing.
  for (const std::u16string& text : cases) {
    EXPECT_EQ(error_of([&] { narrow(text); }), "Неверная строка UTF-16")
        << "first unit " << static_cast<int>(text[0]);
  }
}

TEST(TextTest, PathUtf8KeepsTheStoredText) {
  EXPECT_EQ(path_utf8(p8("dir/\xD0\xB4\xD0\xB0.txt")), "dir/\xD0\xB4\xD0\xB0.txt");
  EXPECT_EQ(path_utf8(std::filesystem::path(u8"dir/да.txt")), "dir/\xD0\xB4\xD0\xB0.txt");
}

// The expected strings are split after \x84 so that B and C are not read as further hex digits of
// the escape.
TEST(TextTest, LowerChangesOnlyAsciiCapitals) {
  EXPECT_EQ(lower("\xC3\x84"
                  "BC-Z"),
            "\xC3\x84"
            "bc-z");  // capital A with diaeresis stays
  // Runs through all byte values, including zero and lone bytes from 0x80 up, so lowering has to
  // work byte by byte and must not demand valid UTF-8.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string in(1, static_cast<char>(byte));
    const bool capital = byte >= 'A' && byte <= 'Z';
    EXPECT_EQ(lower(in), capital ? std::string(1, static_cast<char>(byte + 32)) : in)
        << "byte " << byte;
  }
}

// Folding is for comparison and is not the same as lower-casing: the final sigma is already a
// small letter and still changes. Each expected string has as many UTF-16 units as its input,
// which is why sharp s cannot become two letters.
TEST(TextTest, FoldCaseFoldsEveryScriptByTheUnicodeTable) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"ABC-xyz", u"abc-xyz"},
      {u"ÀÉÎÕÜ", u"àéîõü"},
      {u"ŁŒŸ", u"łœÿ"},
      {u"ſ", u"s"},        // long s
      {u"ẞ", u"ß"},        // capital sharp s
      {u"ΑΣΩ", u"ασω"},    // Greek capitals
      {u"ς", u"σ"},        // final sigma
      {u"ЁЯЖ", u"ёяж"},    // Cyrillic
      {u"ЀЏ", u"ѐџ"},      // Cyrillic extensions
      {u"ԱՖ", u"աֆ"},      // Armenian
      {u"ＡＺ", u"ａｚ"},  // full-width Latin
      {u"\u212A", u"k"},   // Kelvin sign
      {u"ß", u"ß"},        // folds to two letters only in full folding: unchanged
      {u"İı", u"İı"},      // Turkic dotted and dotless i: no simple folding
      {u"я1_.~", u"я1_.~"},
      {u"中文", u"中文"},
      {u"\U00010400", u"\U00010400"},  // beyond the Basic Multilingual Plane: unchanged
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(fold_case(text), folded) << narrow(text);
}

// Zero bytes is a valid request, while 2147483648, one more than the largest signed 32-bit
// integer, is refused. The two 16-byte draws hold 128 bits each, so a chance match that would fail
// the last check is not a practical concern.
TEST(TextTest, RandomBytesAndHex) {
  EXPECT_TRUE(random_bytes(0).empty());
  EXPECT_EQ(random_bytes(17).size(), 17u);
  EXPECT_EQ(error_of([] { random_bytes(2147483648u); }), "Слишком большой буфер");
  const std::string first = random_hex(16);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, random_hex(16));
}

// 0x0F must keep its leading zero, and 0xA5 would come out as "5a" if the nibbles were swapped.
TEST(TextTest, HexWritesHighNibbleFirst) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(hex(bytes, sizeof bytes), "000fa5ff");
}

// No padding is written, so the text length alone tells how many bytes the last group holds. For
// FB FF the six-bit groups are 62, 63 and 60, the last filled up with two zero bits, which gives
// "-", "_" and "8".
TEST(TextTest, Base64urlEncodeLengthsAndAlphabet) {
  const std::vector<std::pair<std::vector<unsigned char>, std::string>> cases = {
      {{}, ""},
      {{'A'}, "QQ"},
      {{'A', 'B'}, "QUI"},
      {{'A', 'B', 'C'}, "QUJD"},
      {{'A', 'B', 'C', 'D'}, "QUJDRA"},
      {{0xFB, 0xFF}, "-_8"},  // "+/8=" in the standard alphabet
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64url_encode(bytes), text) << "length " << bytes.size();
  }
  EXPECT_EQ(base64url_encode(std::string("AB")), "QUI");
}

// A length that leaves one character over after groups of four is refused, because six bits cannot
// fill a byte. "QQ" and "QR" both decode to "A": R is 17, binary 010001, and its last four bits
// are dropped. Different texts can therefore stand for the same bytes.
TEST(TextTest, Base64urlDecodeTable) {
  struct Case {
    std::string text;
    std::string bytes;    // expected result when `message` is empty
    std::string message;  // expected Error otherwise
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"Q", "", "Неверная длина base64url"},
      {"QQ", "A", ""},
      {"QUI", "AB", ""},
      {"QUJD", "ABC", ""},
      {"QUJDR", "", "Неверная длина base64url"},
      {"-_8", "\xFB\xFF", ""},
      {"QR", "A", ""},  // unused low bits are not checked
      {"QQ==", "", "Неверный base64url"},
      {"=", "", "Неверный base64url"},  // the character test comes before the length test
      {"QU+D", "", "Неверный base64url"},
      {"QU/D", "", "Неверный base64url"},
      {"QU D", "", "Неверный base64url"},
      {"QUJD\n", "", "Неверный base64url"},
  };
  for (const Case& c : cases) {
    if (c.message.empty()) {
      const auto bytes = base64url_decode(c.text);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.text;
    } else {
      EXPECT_EQ(error_of([&] { base64url_decode(c.text); }), c.message) << c.text;
    }
  }
}

// 33554433 characters of "=" also break the alphabet and leave one character over, so the message
// proves which check runs first. At the limit itself, 33554432 / 4 * 3 gives the 25165824 bytes
// expected.
TEST(TextTest, Base64urlDecodeLengthLimit) {
  // Refused for its length before any character is examined.
  EXPECT_EQ(error_of([] { base64url_decode(std::string(33554433, '=')); }),
            "Слишком длинная кодировка");
  EXPECT_EQ(base64url_decode(std::string(33554432, 'A')).size(), 25165824u);
}

TEST(TextTest, Base64urlRoundTrip) {
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(base64url_decode(base64url_encode(all)), all);
  // Lengths 0 to 64 cover each remainder modulo 3, and so each shape of the last group. The size
  // formula is 4n/3 rounded up: 1 byte gives 2 characters, 2 give 3, and 3 give 4.
  for (std::size_t n = 0; n <= 64; ++n) {
    const auto bytes = random_bytes(n);
    const std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.size(), (4 * n + 2) / 3) << "length " << n;
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos) << text;
    EXPECT_EQ(base64url_decode(text), bytes) << text;
  }
}

TEST(TextTest, Sha256KnownDigests) {
  EXPECT_EQ(sha256(std::string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256(std::vector<unsigned char>{'a', 'b', 'c'}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A digest is exactly 64 lower-case hex digits. Capitals are refused although they are hex too, so
// one digest has one spelling and can be compared as plain text.
TEST(TextTest, ValidDigest) {
  const std::string good(64, 'a');
  EXPECT_TRUE(valid_digest(good));
  EXPECT_TRUE(valid_digest(sha256(std::string("x"))));
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(65, 'a'), "A" + std::string(63, 'a'),
        "g" + std::string(63, 'a'), std::string()}) {
    EXPECT_FALSE(valid_digest(bad)) << bad;
  }
}

// The inner handler would catch the exception if its type derived from Error. Code that handles
// only Error therefore lets a DiagnosticError pass to an outer handler. Its details default to an
// empty JSON object, not to null.
TEST(ErrorsTest, DiagnosticErrorIsNotAnError) {
  bool caught_as_error = false;
  bool caught_as_diagnostic = false;
  try {
    try {
      throw DiagnosticError("Срок действия истёк", "manifest_expired");
    } catch (const Error&) {
      caught_as_error = true;
    }
  } catch (const DiagnosticError& e) {
    caught_as_diagnostic = true;
    EXPECT_STREQ(e.what(), "Срок действия истёк");
    EXPECT_EQ(e.code, "manifest_expired");
    EXPECT_EQ(e.details, nlohmann::json::object());
  }
  EXPECT_FALSE(caught_as_error);
  EXPECT_TRUE(caught_as_diagnostic);
}

// The number is taken from the last error state and not from an argument, so a caller has to build
// the message before another call overwrites that state.
TEST(ErrorsTest, ErrorCodeAppendsTheLastErrorNumber) {
  platform::set_last_error(5);
  EXPECT_EQ(error_code("Не удалось заменить файл"), "Не удалось заменить файл (Win32 5)");
  platform::set_last_errno(ENOENT);
  EXPECT_EQ(error_code("x"), "x (Win32 2)");
}

}  // namespace
}  // namespace lumaret
