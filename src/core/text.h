#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumaret {

// Text and byte helpers. All are stateless and may be called from any thread at once.
// Failures throw `Error` with the messages noted; no function returns a partial result.

// UTF-8 -> UTF-16, strict: an invalid, overlong or surrogate sequence throws
// "Неверная строка UTF-8". Empty input gives empty output.
std::u16string widen(const std::string& text);

// UTF-16 -> UTF-8, strict: an unpaired surrogate throws "Неверная строка UTF-16".
std::string narrow(const std::u16string& text);

// The path's text in UTF-8, unchanged (separators as stored); throws "Неверная строка UTF-8"
// when the stored name is not valid UTF-8, so such a name never reaches a message or document.
std::string path_utf8(const std::filesystem::path& path);

// The path named by a UTF-8 text, built from UTF-8 explicitly (never through the process's
// ordinary character set); invalid UTF-8 throws "Неверная строка UTF-8".
std::filesystem::path p8(const std::string& text);

// Every byte through tolower of the C locale: only A-Z change.
std::string lower(std::string text);

// Every UTF-16 unit through the simple case folding of the Unicode Character Database (the
// C and S mappings of CaseFolding.txt, Basic Multilingual Plane; the version is named in
// core/case_folding_table.inc, made by scripts/make-case-folding). Two texts that differ only
// in the case of letters of any script, Latin, Greek and Cyrillic among them, fold to the same
// text. The units of a surrogate pair are left as they are.
std::u16string fold_case(std::u16string text);

// n bytes from OpenSSL's generator. n above 2147483647 throws "Слишком большой буфер" before
// drawing; a generator failure throws "Ошибка криптографического генератора".
std::vector<unsigned char> random_bytes(std::size_t n);

// 2n lowercase hex digits of `random_bytes(n)`, high nibble first.
std::string random_hex(std::size_t n);

// Unpadded base64url. More than 2147483647 input bytes throw "Большой буфер".
std::string base64url_encode(const std::vector<unsigned char>& bytes);
std::string base64url_encode(const std::string& bytes);

// Strict unpadded base64url: longer than 33554432 characters "Слишком длинная кодировка";
// a character outside A-Z a-z 0-9 - _ "Неверный base64url"; length % 4 == 1
// "Неверная длина base64url". Unused low bits of the last character are not checked.
std::vector<unsigned char> base64url_decode(std::string text);

// SHA-256 as 64 lowercase hex digits; "SHA-256 недоступен" if the digest cannot be computed.
std::string sha256(const std::vector<unsigned char>& bytes);
std::string sha256(const std::string& bytes);

// True exactly for 64 characters of 0-9 and a-f.
bool valid_digest(const std::string& text);

// Lowercase hex of bytes, high nibble first.
std::string hex(const unsigned char* data, std::size_t size);

}  // namespace lumaret
