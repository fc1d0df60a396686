#include "core/files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/last_error.h"

namespace lumaret {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kPathNotFound = 3;
constexpr std::size_t kWriteChunk = 1048576;
constexpr std::size_t kHashBlock = 65536;
constexpr std::uint64_t kCopyHashLimit = 2147483648;

bool plain_file(const platform::Attributes& attributes) {
  return !attributes.directory && !attributes.reparse_point && !attributes.special;
}

// Writes, flushes and closes the new temporary file; throws with the step's message.
void fill(platform::File file, const std::vector<unsigned char>& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t chunk = std::min(kWriteChunk, bytes.size() - done);
    if (!platform::write(file, bytes.data() + done, chunk)) throw Error("Не удалось записать файл");
    done += chunk;
  }
  if (!platform::flush(file)) throw Error("Не удалось синхронизировать файл");
}

// Case-insensitive (ASCII only) equality of two path components.
bool same_component(const fs::path& a, const fs::path& b) {
  return lower(a.string()) == lower(b.string());
}

// Equality of two path components as Windows compares names, the case of letters of every
// script folded; a component that is no valid Unicode text equals only itself.
bool same_folded_component(const fs::path& a, const fs::path& b) {
  try {
    return fold_case(a.u16string()) == fold_case(b.u16string());
  } catch (const std::exception&) {
    return a.native() == b.native();
  }
}

// Lexical containment with components compared by `same`.
template <typename Same>
bool contained(const fs::path& base, const fs::path& candidate, Same same) {
  const fs::path b = fs::absolute(base).lexically_normal();
  const fs::path c = fs::absolute(candidate).lexically_normal();
  auto bi = b.begin();
  auto ci = c.begin();
  for (;; ++bi, ++ci) {
    if (bi == b.end()) return true;
    if (ci == c.end() || !same(*bi, *ci)) return false;
  }
}

// Windows drops the spaces that end a device name's base: "CON .txt" is the device CON.
bool reserved_device(std::u16string base) {
  base.erase(base.find_last_not_of(u' ') + 1);
  for (char16_t& c : base) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c == u'\u00B9') c = u'1';
    if (c == u'\u00B2') c = u'2';
    if (c == u'\u00B3') c = u'3';
  }
  for (const char16_t* name : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (base == name) return true;
  }
  return base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) &&
         base[3] >= u'0' && base[3] <= u'9';
}

bool ascii_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A segment Windows may take for the generated short name of another file: a base of at most
// eight characters that ends in "~" and digits, and at most one dot with up to three
// characters after it ("LUMARE~1.EXE", "PROGR~12").
bool short_name_alias(const std::u16string& segment) {
  const std::size_t dot = segment.find(u'.');
  if (dot != std::u16string::npos &&
      (segment.find(u'.', dot + 1) != std::u16string::npos || segment.size() - dot - 1 > 3)) {
    return false;
  }
  const std::u16string base = segment.substr(0, dot);
  const std::size_t tilde = base.rfind(u'~');
  return base.size() <= 8 && tilde != std::u16string::npos && tilde + 1 < base.size() &&
         std::all_of(base.begin() + static_cast<std::ptrdiff_t>(tilde) + 1, base.end(),
                     ascii_digit);
}

bool safe_segment(const std::u16string& segment) {
  if (segment.empty() || segment == u"." || segment == u"..") return false;
  if (segment.back() == u'.' || segment.back() == u' ') return false;
  for (char16_t c : segment) {
    if (c < 0x20 || c == 0x7F || c == u'\\' || c == u':') return false;
  }
  return !reserved_device(segment.substr(0, segment.find(u'.'))) && !short_name_alias(segment);
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The size the system records for the file `path`, asked without opening it for reading.
std::optional<std::uint64_t> size_of(const fs::path& path) {
  const std::optional<platform::FileIdentity> identity = platform::identity(path);
  if (!identity) return std::nullopt;
  return identity->size;
}

}  // namespace

void no_links(const fs::path& path) {
  const fs::path full = fs::absolute(path).lexically_normal();
  fs::path walked = full.root_path();
  for (const fs::path& component : full.relative_path()) {
    if (component.empty()) continue;  // the trailing separator of a directory path
    if (component == "." || component == "..") throw Error("Небезопасный путь");
    walked /= component;
    const auto attributes = platform::attributes(walked);
    if (!attributes) {
      const std::uint32_t error = platform::last_error();
      if (error != kFileNotFound && error != kPathNotFound) {
        throw Error(error_code("Не удалось проверить путь"));
      }
      continue;
    }
    if (attributes->reparse_point) throw Error("Ссылка/reparse point в пути запрещена");
  }
}

void regular(const fs::path& path) {
  no_links(path);
  const auto attributes = platform::attributes(path);
  if (!attributes || !plain_file(*attributes)) {
    throw Error("Ожидался обычный файл: " + path_utf8(path));
  }
}

bool absent(const fs::path& path) {
  if (platform::attributes(path)) return false;
  const std::uint32_t error = platform::last_error();
  return error == kFileNotFound || error == kPathNotFound;
}

bool exists_regular(const fs::path& path) {
  no_links(path);
  const auto attributes = platform::attributes(path);
  if (!attributes) return false;
  if (plain_file(*attributes)) return true;
  throw Error("Ожидался файл, обнаружен каталог/ссылка");
}

void ensure_dir(const fs::path& path) {
  no_links(path);
  std::vector<fs::path> missing;
  for (fs::path at = fs::absolute(path).lexically_normal(); !platform::attributes(at);
       at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  // One directory at a time, from the top: each is a step a crash can end after.
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (platform::create_directory(*at)) continue;
    const std::uint32_t error = platform::last_error();
    const auto found = platform::attributes(*at);
    if (!found || !found->directory || found->reparse_point) {
      platform::set_last_error(error);
      throw Error(error_code("Не удалось создать каталог"));
    }
  }
  const auto made = platform::attributes(path);
  if (!made || !made->directory) {
    if (made) platform::set_last_error(80);  // a file holds the name
    throw Error(error_code("Не удалось создать каталог"));
  }
  no_links(path);
}

void replace_file(const fs::path& from, const fs::path& to, std::string_view role) {
  no_links(from);
  no_links(to);
  const std::optional<platform::FileIdentity> moving = platform::identity(from);
  if (platform::replace(from, to)) return;
  const std::uint32_t error = platform::last_error();
  // A failure after the move: the new content stands, and the caller must not think otherwise.
  const bool moved = moving && platform::identity(to) == moving;
  std::string message = "Не удалось заменить файл";
  if (!role.empty()) message.append(": ").append(role);
  platform::set_last_error(error);
  if (moved) throw ReplacedUnflushed(error_code("Файл заменён, но каталог не синхронизирован"));
  throw Error(error_code(message.c_str()));
}

void write_atomic(const fs::path& path, const std::vector<unsigned char>& bytes) {
  const fs::path target = fs::absolute(path);
  ensure_dir(target.parent_path());
  const fs::path temporary = target.parent_path() / (".lumaret-tmp-" + random_hex(16));
  platform::File file = platform::create_replacement(temporary, target);
  if (!file) throw Error(error_code("Не удалось создать временный файл"));
  try {
    fill(std::move(file), bytes);
    replace_file(temporary, target);
  } catch (...) {
    platform::remove_file(temporary);
    throw;
  }
}

void write_atomic(const fs::path& path, const std::string& text) {
  write_atomic(path, std::vector<unsigned char>(text.begin(), text.end()));
}

bool within(const fs::path& base, const fs::path& candidate) {
  return contained(base, candidate, same_component);
}

bool within_folded(const fs::path& base, const fs::path& candidate) {
  return contained(base, candidate, same_folded_component);
}

bool within_by_identity(const fs::path& base, const fs::path& candidate) {
  for (fs::path at = fs::absolute(candidate).lexically_normal();; at = at.parent_path()) {
    if (platform::same_file(at, base)) return true;
    if (at == at.parent_path()) return false;
  }
}

namespace {

// A directory or file by what it is on its volume, whatever its size and times.
struct Place {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const Place&) const = default;
};

std::optional<Place> place_of(const fs::path& path) {
  const std::optional<platform::FileIdentity> identity = platform::identity(path);
  if (!identity) return std::nullopt;
  return Place{identity->device, identity->inode};
}

// Whether `base` or any directory below it (links and reparse points are not entered; a
// directory that cannot be listed hides only what is below it) is one of `places`.
bool tree_holds(const fs::path& base, const std::set<Place>& places) {
  std::set<Place> seen;
  std::vector<fs::path> pending{base};
  while (!pending.empty()) {
    const fs::path directory = std::move(pending.back());
    pending.pop_back();
    const std::optional<Place> place = place_of(directory);
    if (!place || !seen.insert(*place).second) continue;  // a second way to one directory
    if (places.contains(*place)) return true;
    const std::optional<std::vector<fs::path>> names = platform::list_directory(directory);
    if (!names) continue;
    for (const fs::path& name : *names) {
      const fs::path entry = directory / name;
      const std::optional<platform::Attributes> found = platform::attributes(entry);
      if (found && found->directory && !found->reparse_point) pending.push_back(entry);
    }
  }
  return false;
}

}  // namespace

bool within_on_disk(const fs::path& base, const fs::path& candidate) {
  if (within(base, candidate) || within_by_identity(base, candidate)) return true;
  std::set<Place> places;
  for (fs::path at = fs::absolute(candidate).lexically_normal();; at = at.parent_path()) {
    if (const std::optional<Place> place = place_of(at)) places.insert(*place);
    if (at == at.parent_path()) break;
  }
  return !places.empty() && tree_holds(base, places);
}

bool same_path(const fs::path& a, const fs::path& b) { return within(a, b) && within(b, a); }

bool safe_name(const std::string& name) {
  if (name.empty() || name.size() > 240 || name.front() == '/') return false;
  for (char c : name) {
    if (c == '\0' || std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos) {
      return false;
    }
  }
  std::u16string wide;
  try {
    wide = widen(name);
  } catch (const Error&) {
    return false;
  }
  for (std::size_t start = 0;;) {
    const std::size_t slash = wide.find(u'/', start);
    if (!safe_segment(wide.substr(start, slash - start))) return false;
    if (slash == std::u16string::npos) break;
    start = slash + 1;
  }
  return true;  // an empty last segment already refused a trailing '/'
}

std::u16string windows_name_key(const std::string& name) {
  std::u16string key = fold_case(widen(name));
  // NTFS compares names through its upcase table, where the dotless ı is upper-cased to I:
  // "ı.js" and "i.js" are one file there, though simple case folding keeps ı apart.
  std::replace(key.begin(), key.end(), u'\u0131', u'i');
  return key;
}

std::vector<unsigned char> read_file(const fs::path& path, std::uint64_t limit) {
  regular(path);
  const std::optional<std::uint64_t> size = size_of(path);
  if (!size) throw Error("Не удалось прочитать файл");
  if (*size > limit) throw Error("Слишком большой файл");
  const platform::File file = platform::open_shared_read_patiently(path);
  if (!file) throw Error("Не удалось прочитать файл");
  std::vector<unsigned char> bytes(static_cast<std::size_t>(*size));
  for (std::size_t done = 0; done < bytes.size();) {
    const std::optional<std::size_t> got =
        platform::read_some(file, bytes.data() + done, bytes.size() - done);
    if (!got || *got == 0) throw Error("Неполное чтение файла");
    done += *got;
  }
  return bytes;
}

std::pair<std::string, std::uint64_t> hash_file(const fs::path& path, std::uint64_t limit) {
  regular(path);
  const std::optional<std::uint64_t> size = size_of(path);
  if (!size) throw Error("Файл недоступен для хеширования");
  if (*size > limit) throw Error("Файл превышает ограничение размера");
  const platform::File file = platform::open_shared_read_patiently(path);
  if (!file) throw Error("Файл недоступен для хеширования");
  const DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw Error("Ошибка SHA-256");
  }
  std::vector<unsigned char> block(kHashBlock);
  std::uint64_t count = 0;
  for (;;) {
    const std::optional<std::size_t> got = platform::read_some(file, block.data(), block.size());
    if (!got) throw Error("Ошибка чтения файла");
    if (*got == 0) break;
    count += *got;
    if (count > limit || EVP_DigestUpdate(context.get(), block.data(), *got) != 1) {
      throw Error("Ошибка проверки размера/хеша");
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 32) {
    throw Error("Ошибка SHA-256");
  }
  return {hex(digest, length), count};
}

void copy_checked(const fs::path& from, const fs::path& to) {
  regular(from);
  no_links(to);
  ensure_dir(fs::absolute(to).parent_path());
  if (!platform::copy_new(from, to)) throw Error(error_code("Копирование не удалось"));
  regular(to);
  const auto copy = hash_file(to, kCopyHashLimit);
  const auto source = hash_file(from, kCopyHashLimit);
  if (copy.first != source.first) throw Error("Копия не совпадает с оригиналом");
}

void prune_empty(fs::path directory, const fs::path& bound) {
  while (within(bound, directory) && !same_path(directory, bound)) {
    no_links(directory);
    // A directory that is not there is passed over: a crash or a failure may have come between
    // the creation of a directory and that of the one inside it.
    if (!platform::remove_directory(directory) && platform::attributes(directory)) return;
    directory = directory.parent_path();
  }
}

}  // namespace lumaret
