#include "backup/zip_writer.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "backup/backup.h"
#include "platform/last_error.h"
#include "platform/system.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kDiskFull = 112;        // ERROR_DISK_FULL
constexpr std::uint32_t kHandleDiskFull = 39;   // ERROR_HANDLE_DISK_FULL
constexpr uLong kMadeByUnix = (3u << 8) | 20u;  // Unix attributes, ZIP 2.0
constexpr uLong kUtf8Names = 1u << 11;          // the language-encoding flag
constexpr uLong kRegularFile0600 = 0100600u;

// The extended-timestamp extra field with the modification time in UTC (readers prefer it to
// the DOS time, which has no time zone and a resolution of two seconds).
std::array<unsigned char, 9> timestamp_field(std::int64_t modified) {
  const auto seconds =
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(modified, 0, 0x7FFFFFFF));
  return {0x55,
          0x54,
          5,
          0,
          1,
          static_cast<unsigned char>(seconds),
          static_cast<unsigned char>(seconds >> 8),
          static_cast<unsigned char>(seconds >> 16),
          static_cast<unsigned char>(seconds >> 24)};
}

tm_zip dos_time(std::int64_t modified) {
  const platform::LocalTime local = platform::local_time(modified);
  if (local.year < 1980) return tm_zip{0, 0, 0, 1, 0, 1980};
  return tm_zip{local.second, local.minute, local.hour, local.day, local.month - 1, local.year};
}

}  // namespace

// The archive file as minizip's callbacks see it. minizip writes a header field by field, so
// the bytes are gathered here and reach the system in writes of up to 64 KiB; the position is
// tracked here too, and only minizip's seeks back to complete a local header reach the system.
struct ZipWriter::Output {
  platform::File* file;
  std::vector<unsigned char> pending = {};  // written at `position - pending.size()`
  std::uint64_t position = 0;
  std::uint64_t end = 0;
  std::optional<std::uint32_t> error = {};  // the system's error of the failed write or seek

  bool drain() {
    if (error) return false;
    if (!pending.empty() && !platform::write(*file, pending.data(), pending.size())) {
      error = platform::last_error();
      return false;
    }
    pending.clear();
    return true;
  }

  static voidpf ZCALLBACK open(voidpf opaque, const void*, int) { return opaque; }
  static uLong ZCALLBACK read(voidpf, voidpf, void*, uLong) { return 0; }
  static uLong ZCALLBACK write(voidpf, voidpf stream, const void* data, uLong size) {
    auto* out = static_cast<Output*>(stream);
    if (out->error) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->pending.insert(out->pending.end(), bytes, bytes + size);
    if (out->pending.size() >= kBackupBlock && !out->drain()) return 0;
    out->position += size;
    out->end = std::max(out->end, out->position);
    return size;
  }
  static ZPOS64_T ZCALLBACK tell(voidpf, voidpf stream) {
    return static_cast<Output*>(stream)->position;
  }
  static long ZCALLBACK seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* out = static_cast<Output*>(stream);
    std::uint64_t to = offset;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) to += out->position;
    if (origin == ZLIB_FILEFUNC_SEEK_END) to += out->end;
    if (!out->drain()) return -1;
    if (!platform::seek(*out->file, to)) {
      out->error = platform::last_error();
      return -1;
    }
    out->position = to;
    return 0;
  }
  static int ZCALLBACK close(voidpf, voidpf stream) {
    return static_cast<Output*>(stream)->drain() ? 0 : -1;
  }
  static int ZCALLBACK failed(voidpf, voidpf stream) {
    return static_cast<Output*>(stream)->error ? 1 : 0;
  }
};

ZipWriter::ZipWriter(platform::File& file, fs::path path)
    : path_(std::move(path)), output_(std::make_unique<Output>(Output{&file})) {
  zlib_filefunc64_def functions{&Output::open, &Output::read,  &Output::write,  &Output::tell,
                                &Output::seek, &Output::close, &Output::failed, output_.get()};
  output_->pending.reserve(2 * kBackupBlock);
  zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
  if (zip_ == nullptr) {
    if (output_->error) throw win32_error("создание ZIP", *output_->error, path_);
    throw Error("Не удалось создать ZIP");
  }
}

ZipWriter::~ZipWriter() {
  if (zip_ != nullptr) zipClose(zip_, nullptr);
}

void ZipWriter::check(int status, const char* stage) {
  if (status == ZIP_OK) return;
  if (output_->error) {
    const std::uint32_t code = *output_->error;
    if ((code == kDiskFull || code == kHandleDiskFull) && !entry_.empty()) {
      throw Error("Неполная запись ZIP: " + entry_ + "; проверьте место на диске");
    }
    throw win32_error(stage, code, path_);
  }
  std::string text = std::string("Резервная копия: ") + stage;
  if (!entry_.empty()) text += " [" + entry_ + "]";
  throw Error(text + " (minizip " + std::to_string(status) + ")");
}

void ZipWriter::begin_entry(const std::string& name, std::int64_t modified, int level) {
  entry_ = name;
  zip_fileinfo info{};
  info.tmz_date = dos_time(modified);
  info.external_fa = kRegularFile0600 << 16;
  const std::array<unsigned char, 9> extra = timestamp_field(modified);
  check(zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, extra.data(), extra.size(), extra.data(),
                                extra.size(), nullptr, Z_DEFLATED, level, 1, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, kUtf8Names, 0),
        "запись заголовка ZIP");
}

void ZipWriter::write(const unsigned char* data, std::size_t size) {
  check(zipWriteInFileInZip(zip_, data, static_cast<unsigned>(size)), "запись данных ZIP");
}

void ZipWriter::end_entry(std::uint32_t crc, std::uint64_t size) {
  check(zipCloseFileInZipRaw64(zip_, size, crc), "завершение файла в ZIP");
}

void ZipWriter::close() {
  entry_.clear();
  const int status = zipClose(zip_, nullptr);
  zip_ = nullptr;
  check(status, "закрытие ZIP");
}

}  // namespace lumaret
