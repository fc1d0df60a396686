#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/portal/signer.h"

namespace lumaret::bench {

// Data of the shape the program meets in the field, made deterministically from a seed: the
// files of an Electron runtime package and the SQLite databases of a user's profile. Any
// thread; the functions keep no state.

// What a file's bytes look like, which decides how well they compress: program text (scripts,
// styles, JSON; deflates to about a quarter), machine code and resource bundles (about half)
// and media that is compressed already (images, fonts, video; does not deflate).
enum class Content { text, binary, media };

// The content class of a package file, by its extension.
Content content_of(const std::string& name);

// The further files of a runtime package that, together with the dozen default files of the
// installation maker and the release maker, make 200 files of about `total` bytes: a dozen
// binaries and bundles at the top level, 53 locales, and scripts, styles, images, fonts and a
// video under "resources/app/assets/", sizes spread the way a real build spreads them (a few
// large files, many small ones). Every name is one a runtime package allows. Overrides the
// default "icudtl.dat", "resources.pak", "v8_context_snapshot.bin" and "locales/ru.pak".
test::PackageFiles runtime_shape(std::uint64_t total, std::uint32_t seed = 1);

// Every file of a runtime package of the shell at `version`: the release maker's files with
// `runtime_shape` over them, 200 files in all.
test::PackageFiles runtime_package(const std::string& version, std::uint64_t total,
                                   std::uint32_t seed = 1);

// How many bytes of files of that shape make a ZIP of about `zip_size` bytes: the shape
// deflates to 47 % (media stored or deflated alike, since it does not shrink).
std::uint64_t content_for_zip(std::uint64_t zip_size);

// The sum of the content sizes.
std::uint64_t total_size(const test::PackageFiles& files);

// Real SQLite databases of about `total` bytes in a data directory, as the application keeps
// them: "project.sqlite" and "project.json" at the top, a dozen schedule databases below
// "bases/" and the calendar's events and attachments below "calendar/". Rows carry Russian and
// English text, times and identifiers; attachments are media blobs. Throws
// std::runtime_error when SQLite fails.
void make_databases(const std::filesystem::path& data_dir, std::uint64_t total,
                    std::uint32_t seed = 1);

}  // namespace lumaret::bench
