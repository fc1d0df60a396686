#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "core/text.h"
#include "platform/archive_entry_name.h"
#include "platform/descriptor.h"
#include "platform/last_error.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

struct ReaderFree {
  void operator()(struct archive* reader) const { archive_read_free(reader); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Reader = std::unique_ptr<struct archive, ReaderFree>;

// Reads the current entry's data and checks it against its expectation.
void verify_entry(struct archive* reader, const std::string& name, const ArchivedFile& expected) {
  const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw Error("Ошибка SHA-256");
  }
  std::vector<unsigned char> block(kBackupBlock);
  std::uint64_t count = 0;
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, block.data(), block.size());
    if (got == 0) break;
    if (got < 0) check(reader, static_cast<int>(got), "чтение файла из ZIP", name);
    count += static_cast<std::uint64_t>(got);
    if (count > expected.size ||
        EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1) {
      throw Error("Повреждён ZIP");
    }
  }
  if (count != expected.size) throw Error("Неполная резервная копия: " + name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 32) {
    throw Error("Ошибка SHA-256");
  }
  if (hex(digest, length) != expected.sha256) throw Error("Хеш файла в ZIP не совпал: " + name);
}

}  // namespace

void verify_archive(const fs::path& archive, const std::map<std::string, ArchivedFile>& expected) {
  const std::optional<platform::Descriptor> opened = platform::Descriptor::reading(archive);
  if (!opened) throw win32_error("открытие ZIP для проверки", platform::last_error(), archive);
  Reader reader(archive_read_new());
  if (!reader) throw Error("Не удалось проверить ZIP");
  check(reader.get(), archive_read_support_format_zip(reader.get()), "включение чтения ZIP", "");
  check(reader.get(), archive_read_open_fd(reader.get(), opened->get(), kBackupBlock),
        "открытие ZIP для проверки", path_utf8(archive));
  std::map<std::string, ArchivedFile> remaining = expected;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still delivers the entry (a name libarchive could not convert, for example);
    // the name check below decides about it.
    if (status != ARCHIVE_WARN) check(reader.get(), status, "чтение заголовка ZIP", "");
    const std::optional<std::string> read_name = platform::archive_entry_name(entry);
    if (!read_name) throw Error("Неверный состав ZIP: имя файла недоступно");
    const std::string& name = *read_name;
    const auto found = remaining.find(name);
    if (found == remaining.end()) throw Error("Неверный состав ZIP: " + name);
    verify_entry(reader.get(), name, found->second);
    remaining.erase(found);
  }
  if (!remaining.empty()) throw Error("Неполная резервная копия");
  check(reader.get(), archive_read_close(reader.get()), "закрытие проверенного ZIP", "");
}

}  // namespace lumaret
