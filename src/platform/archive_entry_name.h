#pragma once

#include <string>

struct archive_entry;

namespace lumaret::platform {

// Names an entry that a libarchive writer is to write `utf8`, in the form from which that
// writer, set to store UTF-8 names (its "hdrcharset" option), converts the name on this system
// without loss: on POSIX the UTF-8 form itself (libarchive converts it through the process
// locale, which start-up sets to UTF-8); on Windows the UTF-16 form, which libarchive there
// converts straight to the header's character set, where its UTF-8 form would first pass the
// ANSI code page, which cannot hold every name (and a name that does not convert leaves the ZIP
// writer without any name). True once the entry holds the name; false, with the entry
// unchanged, when `utf8` is not valid UTF-8 (Windows checks; POSIX leaves that to the caller,
// as the name's bytes are stored as they are). Any thread, one entry per thread at a time.
bool set_archive_entry_name(archive_entry* entry, const std::string& utf8);

}  // namespace lumaret::platform
