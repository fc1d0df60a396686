#pragma once

#include <filesystem>

#include "core/manifest.h"
#include "core/progress.h"

namespace lumaret {

// Unpacks a package ZIP below `output_dir` while matching every byte of it against its
// verified manifest. In order: the ZIP's own SHA-256 and size must be the manifest's (checked
// before the archive is opened); each entry must be a plain file or a directory with a safe
// name, unique under Windows' case rules, and a file must be listed in the manifest with the
// entry's declared size (checked before anything is written for it); a file's data may not
// run past that size, and the written file must hash to the manifest's digest; finally every
// manifest file must have been written by this extraction. A directory entry must name a
// directory above a manifest file (the manifest does not list directories themselves), so no
// ZIP carries more entries than its manifest declares; such directories are created. Nothing is
// ever written outside `output_dir`: names are checked with `safe_name` and every destination with
// `no_links`; every file is created new, so nothing planted under its name (a link, a second name
// of a file elsewhere) is written through; and the directories are entered one by one from the held
// output directory, so one renamed or swapped for a link meanwhile cannot redirect a write.
//
// Throws `Error` at the first violation: "Хеш/размер ZIP не совпадает с подписанным
// манифестом", "Ошибка распаковки", "Не удалось открыть ZIP", "Имя ZIP не является UTF-8",
// "Небезопасный путь ZIP", "Дублирующийся файл ZIP", "Недопустимый тип файла в ZIP",
// "Лишний файл или неверный размер в ZIP", "Пакет слишком большой",
// "Не удалось создать файл из архива", "Ошибка данных ZIP",
// "Распакованный файл больше допустимого", "Ошибка записи распакованного файла",
// "Хеш распакованного файла неверен", "Ошибка ZIP-архива",
// "В ZIP отсутствует обязательный файл", "Ожидался файл, обнаружен каталог/ссылка", or the
// errors of the file operations it uses. What was written before a failure stays; the caller
// discards the directory. Memory use does not depend on the package size. `bytes` is told the
// bytes written so far against what all the manifest's files hold. Any thread; two calls must
// not share an output directory.
void extract_zip(const std::filesystem::path& zip, const std::filesystem::path& output_dir,
                 const Manifest& manifest, const ByteProgressFn& bytes = {});

}  // namespace lumaret
