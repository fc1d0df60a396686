#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/files.h"

namespace lumaret {

// Writes a plain ZIP archive (Deflate entries, names in UTF-8 with the language-encoding flag,
// regular files with the permissions 0600 and their modification time) into an open, empty
// file, through minizip. The entries' data arrive already deflated (raw Deflate, as
// BlockDeflate makes them), and each entry is ended with the CRC-32 and size of its bytes; the
// local header is completed then, so no data descriptors are written. Archives beyond 4 GiB get
// ZIP64 records where their offsets need them; an entry itself stays below 4 GiB (the backup's
// files are at most 2 GiB each). Every write passes through `platform::write`.
//
// Failures throw `Error`: a write refused for a full disk gives "Неполная запись ZIP: " + the
// entry's name + "; проверьте место на диске"; any other refused write or seek gives
// `win32_error`(stage, code, the archive's path); any other refusal of minizip gives
// "Резервная копия: " + stage (+ " [" + entry name + "]") + " (minizip <status>)". The stages
// are "создание ZIP", "запись заголовка ZIP", "запись данных ZIP", "завершение файла в ZIP"
// and "закрытие ZIP". After a failure only the destructor may be called. One thread.
class ZipWriter {
 public:
  // `file` must stay open until the writer is destroyed; `path` names it in messages.
  ZipWriter(platform::File& file, std::filesystem::path path);
  // Without `close`, gives up the archive: what minizip still writes lands in the file, which
  // the caller then deletes.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts the entry `name` (UTF-8), modified at `modified` (Unix seconds), deflated at
  // `level` (recorded in the header's flags only: the data come deflated).
  void begin_entry(const std::string& name, std::int64_t modified, int level);
  // Appends deflated bytes to the current entry.
  void write(const unsigned char* data, std::size_t size);
  // Ends the current entry, whose uncompressed bytes have the CRC-32 `crc` and the size `size`.
  void end_entry(std::uint32_t crc, std::uint64_t size);
  // Writes the central directory. The file is not flushed.
  void close();

  struct Output;  // the file state minizip's callbacks see

 private:
  void check(int status, const char* stage);

  std::filesystem::path path_;
  std::string entry_;  // the current or last entry's name
  std::unique_ptr<Output> output_;
  void* zip_ = nullptr;
};

}  // namespace lumaret
